#include "pty/pty.h"
#include "transcript/agents.h"

namespace transcript {

std::optional<AgentSession> agent_session_in_group(pid_t group, const AgentEnv& env, const CodexPeers& peers) {
    if (group < 1) return std::nullopt;
    if (auto found = claude_session_in_group(group, env)) return found;
    if (auto found = codex_session_in_group(group, env, procfs::kRoot, peers)) return found;
    return grok_session_in_group(group, env);
}

CodexPeers codex_peers(const pty::PtyRegistry& ptys, const pty::PtySession& self) {
    std::vector<pty::PtySessionPtr> others;
    {
        std::lock_guard lock(ptys.map()->mutex);
        for (const auto& [id, terminal] : ptys.map()->sessions)
            if (terminal.get() != &self) others.push_back(terminal);
    }
    CodexPeers peers;
    for (const pty::PtySessionPtr& terminal : others) {
        std::optional<AgentSession> known = terminal->last_agent.get();
        if (known && known->agent == "codex") peers.sessions.push_back(known->session_id);
        if (terminal->master_fd() < 0) continue;
        pty::Foreground foreground = pty::foreground(*terminal);
        // A terminal whose job has been recognised holds its session; one not yet may be the
        // rightful owner of a rollout this probe would otherwise take.
        if (foreground.busy && !(known && terminal->probed_pgid.get() == foreground.group))
            peers.groups.push_back(foreground.group);
    }
    return peers;
}

std::optional<AgentSession> agent_session(pty::PtySession& terminal, const AgentEnv& env, const CodexPeers& peers) {
    std::optional<AgentSession> cached = terminal.last_agent.get();
    if (terminal.master_fd() < 0) return cached;
    pty::Foreground foreground = pty::foreground(terminal);
    if (!foreground.busy) {
        // Back at the prompt: the next job is probed afresh, but the page keeps the last session.
        terminal.probed_pgid.set(std::nullopt);
        return cached;
    }
    if (cached && terminal.probed_pgid.get() == foreground.group) return cached;
    std::optional<AgentSession> found = agent_session_in_group(foreground.group, env, peers);
    if (found) terminal.probed_pgid.set(foreground.group);
    return retain_last_agent_session(terminal.last_agent, found);
}

}  // namespace transcript
