// Which agent session runs in a terminal: each agent's lookup tried in turn on the terminal's
// foreground group, the group pinned once a session is found there (only the file that named it
// is looked at again), and the app's other terminals gathered as the peers a codex guess respects.
#include "pty/pty.h"
#include "transcript/agents.h"

namespace transcript {

std::optional<AgentFind> agent_find_in_group(pid_t group, const AgentEnv& env, const CodexPeers& peers) {
    if (group < 1) return std::nullopt;
    if (auto found = claude_find_in_group(group, env)) return found;
    if (auto found = codex_find_in_group(group, env, procfs::kRoot, peers)) return found;
    // A grok session is named by its list and command line, not by a file of the process's own.
    if (auto found = grok_session_in_group(group, env)) return AgentFind{std::move(*found), {}};
    return std::nullopt;
}

std::optional<AgentSession> agent_session_in_group(pid_t group, const AgentEnv& env, const CodexPeers& peers) {
    auto found = agent_find_in_group(group, env, peers);
    if (!found) return std::nullopt;
    return std::move(found->session);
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
        bool pinned = known && terminal->probed_pgid.get() == foreground.group;
        // A terminal whose job has been recognised holds its session; one not yet may be the
        // rightful owner of a rollout this probe would otherwise take.
        if (foreground.busy && !pinned) peers.groups.push_back(foreground.group);
        if (foreground.busy && pinned && known->agent == "codex" && !known->cwd.empty())
            peers.folders.push_back(known->cwd);
    }
    return peers;
}

namespace {

// What the file that named a pinned session names now; none when it cannot tell.
std::optional<AgentFind> find_now(const pty::AgentOrigin& origin, const AgentSession& known, const AgentEnv& env,
                                  const CodexPeers& peers) {
    if (known.agent == "claude") return claude_find_now(origin, known, env);
    if (known.agent == "codex") return codex_find_now(origin, known, env, procfs::kRoot, peers);
    return std::nullopt;
}

}  // namespace

std::optional<AgentSession> agent_session(pty::PtySession& terminal, const AgentEnv& env, const CodexPeers& peers) {
    std::optional<AgentSession> cached = terminal.last_agent.get();
    if (terminal.master_fd() < 0) return cached;
    pty::Foreground foreground = pty::foreground(terminal);
    if (!foreground.busy) {
        // Back at the prompt: the next job is probed afresh, but the page keeps the last session.
        terminal.probed_pgid.set(std::nullopt);
        return cached;
    }
    if (cached && terminal.probed_pgid.get() == foreground.group) {
        // The same process may have gone on to another conversation: its own file says so.
        auto origin = terminal.agent_origin.get();
        auto now = origin ? find_now(*origin, *cached, env, peers) : std::nullopt;
        if (!now || (now->session == *cached && now->origin == *origin)) return cached;
        terminal.agent_origin.set(now->origin);
        return retain_last_agent_session(terminal.last_agent, now->session);
    }
    std::optional<AgentFind> found = agent_find_in_group(foreground.group, env, peers);
    if (!found) return retain_last_agent_session(terminal.last_agent, std::nullopt);
    terminal.probed_pgid.set(foreground.group);
    terminal.agent_origin.set(found->origin);
    return retain_last_agent_session(terminal.last_agent, found->session);
}

}  // namespace transcript
