// A saved agent session checked before a restored terminal resumes it: the session as it can be
// resumed now (a claude session under the id its transcript goes on in), or nothing.
#include "transcript/agents.h"

namespace transcript {

std::optional<AgentSession> resolve_saved_agent_session(const std::optional<std::string>& claude_home,
                                                        const std::optional<std::string>& grok_home,
                                                        std::string_view agent,
                                                        std::string_view session_id,
                                                        const std::string& cwd) {
    if (!valid_agent_session_id(session_id) || !cwd.starts_with('/')) return std::nullopt;
    std::string id(session_id);
    if (agent == "grok") {
        if (grok_home && grok_session_dir_exists(*grok_home, id)) return AgentSession{"grok", id};
        return std::nullopt;
    }
    // Codex ids are not checked: a codex session resumes by its id wherever its file is.
    if (agent == "codex") return AgentSession{"codex", id};
    if (agent == "claude" && claude_home) {
        auto durable = claude_durable_session_id(*claude_home, {id, cwd}, std::nullopt);
        if (durable) return AgentSession{"claude", std::move(*durable)};
    }
    return std::nullopt;
}

}  // namespace transcript
