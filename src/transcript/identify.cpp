#include "pty/pty.h"
#include "transcript/agents.h"

namespace transcript {

std::optional<AgentSession> agent_session_in_group(pid_t group, const AgentEnv& env) {
    if (group < 1) return std::nullopt;
    if (auto found = claude_session_in_group(group, env)) return found;
    if (auto found = codex_session_in_group(group, env)) return found;
    return grok_session_in_group(group, env);
}

std::optional<AgentSession> agent_session(pty::PtySession& terminal, const AgentEnv& env) {
    std::optional<AgentSession> cached = terminal.last_agent.get();
    if (terminal.master_fd() < 0) return cached;
    pty::Foreground foreground = pty::foreground(terminal);
    if (!foreground.busy) {
        // Back at the prompt: the next job is probed afresh, but the page keeps the last session.
        terminal.probed_pgid.set(std::nullopt);
        return cached;
    }
    if (cached && terminal.probed_pgid.get() == foreground.group) return cached;
    std::optional<AgentSession> found = agent_session_in_group(foreground.group, env);
    if (found) terminal.probed_pgid.set(foreground.group);
    return retain_last_agent_session(terminal.last_agent, found);
}

}  // namespace transcript
