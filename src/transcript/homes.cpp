#include <stdlib.h>

#include "transcript/agents.h"
#include "transcript/files.h"

namespace transcript {
namespace {

std::optional<std::string> variable(const char* name) {
    const char* value = ::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

}  // namespace

AgentEnv agent_env_from_process() {
    return {variable("HOME"), variable("CODEX_HOME"), variable("GROK_HOME")};
}

std::optional<std::string> claude_home(const AgentEnv& env) {
    if (!env.home) return std::nullopt;
    return join(*env.home, ".claude");
}

std::optional<std::string> codex_home(const AgentEnv& env) {
    if (env.codex_home) return env.codex_home;
    if (!env.home) return std::nullopt;
    return join(*env.home, ".codex");
}

std::optional<std::string> grok_home(const AgentEnv& env) {
    if (env.grok_home) return env.grok_home;
    if (!env.home) return std::nullopt;
    return join(*env.home, ".grok");
}

command::Json agent_session_json(const std::optional<AgentSession>& session, std::string_view terminal_folder) {
    if (!session) return nullptr;
    command::Json out = command::Json::object();
    out["agent"] = session->agent;
    out["sessionId"] = session->session_id;
    if (!session->cwd.empty() && session->cwd != terminal_folder) out["cwd"] = session->cwd;
    return out;
}

std::optional<AgentSession> retain_last_agent_session(
    pty::Guarded<std::optional<AgentSession>>& slot, const std::optional<AgentSession>& found) {
    // A find is what the slot holds once written; without one the slot is only read. Each is a
    // single locked step, so of two probes finishing together the later one wins.
    if (found) {
        slot.set(found);
        return found;
    }
    return slot.get();
}

}  // namespace transcript
