// Which coding agent session runs in a terminal, recognised from the outside only: the terminal's
// foreground process group, the agents' own files under their homes and the group's processes in
// /proc. Nothing is written and no agent is asked. Every lookup answers "nothing" when something
// on its way is missing, unreadable or malformed; none of them reports an error.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command/command.h"
#include "platform/procfs.h"
#include "pty/registry.h"
#include "state/payload.h"

namespace transcript {

using pty::AgentSession;

// The variables that place the agents' homes; a set variable may be empty.
struct AgentEnv {
    std::optional<std::string> home;        // HOME
    std::optional<std::string> codex_home;  // CODEX_HOME
    std::optional<std::string> grok_home;   // GROK_HOME
};
AgentEnv agent_env_from_process();

// HOME/.claude; CODEX_HOME, else HOME/.codex; GROK_HOME, else HOME/.grok.
std::optional<std::string> claude_home(const AgentEnv& env);
std::optional<std::string> codex_home(const AgentEnv& env);
std::optional<std::string> grok_home(const AgentEnv& env);

// "claude", "codex" or "grok", compared exactly; and the canonical UUID shape of a session id.
// The session store checks saved sessions with the same two rules.
using state::valid_agent;
using state::valid_agent_session_id;

// A session found in a terminal's foreground group, and what named it there.
struct AgentFind {
    AgentSession session;
    pty::AgentOrigin origin;
};

// {"agent", "sessionId"} and, when the agent's files name a folder other than the one its
// terminal was started in, that folder as "cwd" (its transcript is read under it); or null.
command::Json agent_session_json(const std::optional<AgentSession>& session, std::string_view terminal_folder = {});

// Stores a found session as the terminal's last one and answers what the slot holds afterwards.
std::optional<AgentSession> retain_last_agent_session(
    pty::Guarded<std::optional<AgentSession>>& slot, const std::optional<AgentSession>& found);

// ---- claude ----------------------------------------------------------------------------------

// One "sessions/<pid>.json" file of the claude tool.
struct ClaudeLiveSession {
    std::string session_id;
    std::string cwd;
};
std::optional<ClaudeLiveSession> claude_live_session_from_json(std::string_view text);

// The id after the first "--resume" or "-r" (or in "--resume=<id>") on the process's command
// line; none when that flag is followed by a session name instead.
std::optional<std::string> claude_resume_id_in_process(pid_t pid);

// The session name after the first "--resume" or "-r" of an argument vector (none when that
// flag is followed by an id or another option), and the session of that name: the newest
// transcript of the project folder of `cwd` whose last "custom-title" record carries it.
std::optional<std::string> claude_resume_name(const std::vector<std::string>& argv);
std::optional<std::string> claude_session_named(const std::string& claude_home, const std::string& cwd,
                                                std::string_view name);

// The id whose transcript holds the live session: the resume id or the live id when its
// transcript is in the project folder of `cwd`, else the newest transcript there that links to
// the live id.
std::optional<std::string> claude_durable_session_id(const std::string& claude_home,
                                                     const ClaudeLiveSession& live,
                                                     const std::optional<std::string>& resume_id);

std::optional<AgentFind> claude_find_in_group(pid_t group, const AgentEnv& env);
std::optional<AgentSession> claude_session_in_group(pid_t group, const AgentEnv& env);

// The session that the sessions file of the process that named `known` names now: `known` while
// it still names the same live session, the new one after the process started another
// conversation (/clear). None when the file cannot be read.
std::optional<AgentFind> claude_find_now(const pty::AgentOrigin& origin, const AgentSession& known,
                                         const AgentEnv& env);

// ---- codex -----------------------------------------------------------------------------------

// The session id of a session file's first line: "type" "session_meta" and the payload's
// "session_id" (or its "id" when "session_id" is absent).
std::optional<std::string> codex_session_id_from_metadata(std::string_view line);

// The app's other terminals, as far as a guess of a codex session must respect them.
struct CodexPeers {
    std::vector<std::string> sessions;  // the sessions they have recognised
    std::vector<pid_t> groups;          // the foreground groups of those whose session is not known yet
    std::vector<std::string> folders;   // the folders of the codex sessions running in them now
};

// The session of the codex running in a group: the rollout that the group's leader, else another
// process of the group, holds open below the codex sessions folder; else, for a codex process of
// the group whose rollout a process outside it holds, the newest rollout of its working folder
// that began after it started and that is no peer's (neither recognised by one, nor begun after
// a peer's codex in that folder started later than this one), or the rollout its "resume"
// arguments continue. `proc_root` names the process tree.
std::optional<AgentFind> codex_find_in_group(pid_t group, const AgentEnv& env,
                                             std::string_view proc_root = procfs::kRoot,
                                             const CodexPeers& peers = {});
std::optional<AgentSession> codex_session_in_group(pid_t group, const AgentEnv& env,
                                                   std::string_view proc_root = procfs::kRoot,
                                                   const CodexPeers& peers = {});

// The rollout the codex that named `known` writes now: of those the holding process holds, the
// one begun last; for a guessed one, a rollout of the same folder begun after it (a new
// conversation of the same process, /new), unless another terminal runs codex in that folder
// and might have begun it. `known` while nothing newer is found; none when the holding process
// holds no rollout any more.
std::optional<AgentFind> codex_find_now(const pty::AgentOrigin& origin, const AgentSession& known,
                                        const AgentEnv& env, std::string_view proc_root = procfs::kRoot,
                                        const CodexPeers& peers = {});

// ---- grok ------------------------------------------------------------------------------------

// Some folder directly in the grok sessions folder (and, canonical, still in it) holds a folder
// named by the id.
bool grok_session_dir_exists(const std::string& grok_home, std::string_view id);

// The newest entry of the grok session list whose process is in the group, else a resume flag
// on the leader's command line; either must have its session folder.
std::optional<AgentSession> grok_session_in_group(pid_t group, const AgentEnv& env);

// ---- a terminal ------------------------------------------------------------------------------

// claude, then codex, then grok; nothing for a group below 1.
std::optional<AgentFind> agent_find_in_group(pid_t group, const AgentEnv& env, const CodexPeers& peers = {});
std::optional<AgentSession> agent_session_in_group(pid_t group, const AgentEnv& env, const CodexPeers& peers = {});

// The terminals of `ptys` other than `self`, as peers of a codex guess.
CodexPeers codex_peers(const pty::PtyRegistry& ptys, const pty::PtySession& self);

// The session running in a terminal, or the last one seen there. The group that found a session
// is pinned: while it stays in the foreground it is not probed again, only the file that named
// its session is looked at again, so a new conversation of the same process is followed; the
// shell back in the foreground clears the pin. A stored session is never cleared.
std::optional<AgentSession> agent_session(pty::PtySession& terminal, const AgentEnv& env,
                                         const CodexPeers& peers = {});

// A saved session that can still be resumed, possibly under a newer claude id. Needs an absolute
// `cwd`; codex ids are taken as they are, grok ids need their session folder.
std::optional<AgentSession> resolve_saved_agent_session(const std::optional<std::string>& claude_home,
                                                        const std::optional<std::string>& grok_home,
                                                        std::string_view agent,
                                                        std::string_view session_id,
                                                        const std::string& cwd);

}  // namespace transcript
