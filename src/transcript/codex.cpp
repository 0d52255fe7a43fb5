// The codex tool writes each session into a rollout file below its "sessions" folder, whose first
// line is a "session_meta" record carrying the session id. Which process holds that file open
// depends on how codex runs: the npm package's node wrapper leads the terminal's process group
// and starts the native program as its child, and by default a detached daemon outside the
// terminal holds the rollouts of every session it serves. So a terminal's session is looked for
// in three places, the surest first: a file the group's leader holds, a file another process of
// the group holds, and then the rollouts themselves, matched to the codex process by its working
// folder and start time (or by the session its command line resumes).
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>

#include "platform/procfs.h"
#include "transcript/codex_rollouts.h"
#include "transcript/files.h"
#include "transcript/transcript.h"

namespace transcript {
namespace {

// A listing of open files gives each file two lines (its descriptor and its name), and at most
// 10,000 lines of it are looked at: that is 5,000 descriptors.
constexpr size_t kOpenFilesExamined = 5'000;
// Processes of one group looked at beyond its leader (a wrapper, the agent, its tools' shells).
constexpr size_t kGroupMembersExamined = 64;

std::optional<std::string> meta_string(const command::Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Of the session files among the open files of `pid` (below the sessions folder, named "*.jsonl",
// with a valid first line), the one whose session began last: a process that has started a new
// conversation may still hold the rollout of the one before.
std::optional<CodexRollout> held_rollout(pid_t pid, const std::string& sessions, std::string_view proc_root) {
    std::optional<CodexRollout> found;
    procfs::visit_open_files(pid, kOpenFilesExamined, [&](std::string_view target) {
        if (!secure_fs::is_under(target, sessions) || name_parts(file_name(target)).extension != "jsonl")
            return true;
        auto meta = read_codex_meta(std::string(target));
        if (meta && (!found || (meta->began && (!found->meta.began || *meta->began > *found->meta.began))))
            found = CodexRollout{std::string(target), std::move(*meta)};
        return true;
    }, proc_root);
    return found;
}

std::string_view base_name(std::string_view path) {
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

struct CodexProcess {
    pid_t pid;
    std::vector<std::string> argv;
    std::string cwd;
    TimePoint started;
};

// The codex process of a group that runs in it (the leader first), found by its command line.
std::optional<CodexProcess> codex_process_of(pid_t group, std::vector<pid_t> members, std::string_view proc_root) {
    for (pid_t pid : members) {
        auto argv = procfs::cmdline(pid, proc_root);
        auto comm = procfs::comm(pid, proc_root);
        if (!argv || !comm || !looks_like_codex(*argv, *comm)) continue;
        auto st = procfs::stat(pid, proc_root);
        auto cwd = procfs::cwd(pid, proc_root);
        if (!st || !cwd || st->group != group) continue;
        return CodexProcess{pid, std::move(*argv), std::move(*cwd), st->started};
    }
    return std::nullopt;
}

// When the codex of each peer group that works in `cwd` started.
std::vector<TimePoint> peer_starts(const CodexPeers& peers, const std::string& cwd, std::string_view proc_root) {
    std::vector<TimePoint> starts;
    for (pid_t group : peers.groups) {
        if (group < 1) continue;
        std::vector<pid_t> members = procfs::group_members(group, kGroupMembersExamined + 1, proc_root);
        std::erase(members, group);
        members.insert(members.begin(), group);
        auto codex = codex_process_of(group, std::move(members), proc_root);
        if (codex && codex->cwd == cwd) starts.push_back(codex->started);
    }
    return starts;
}

// The session of a rollout; its folder is the one the rollout records, else the process's.
AgentFind find_of(CodexRollout rollout, pid_t pid, bool guessed, const std::string& process_cwd) {
    // The rollout's own folder when it names one as a path; else the process's.
    const auto& named = rollout.meta.cwd;
    std::string cwd = named && named->starts_with('/') && valid_utf8(*named) ? *named : process_cwd;
    return {AgentSession{"codex", std::move(rollout.meta.id), std::move(cwd)},
            pty::AgentOrigin{pid, std::move(rollout.path), guessed}};
}

std::optional<std::string> sessions_folder(const AgentEnv& env) {
    auto home = codex_home(env);
    if (!home) return std::nullopt;
    std::string joined = join(*home, "sessions");
    return canonical(joined).value_or(joined);
}

}  // namespace

std::optional<CodexMeta> codex_meta_from_line(std::string_view line) {
    command::Json value = command::Json::parse(line, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    if (meta_string(value, "type") != "session_meta") return std::nullopt;
    auto payload = value.find("payload");
    if (payload == value.end() || !payload->is_object()) return std::nullopt;
    // "id" stands in only for an absent "session_id", never for one of the wrong type.
    auto id = payload->find("session_id");
    if (id == payload->end()) id = payload->find("id");
    if (id == payload->end() || !id->is_string()) return std::nullopt;
    CodexMeta meta{id->get<std::string>(), meta_string(*payload, "cwd"), std::nullopt};
    if (!valid_agent_session_id(meta.id)) return std::nullopt;
    // The payload's time is when the session began; the record's own, when it was written.
    auto began = meta_string(*payload, "timestamp");
    if (!began) began = meta_string(value, "timestamp");
    if (began) meta.began = parse_utc_timestamp(*began);
    return meta;
}

std::optional<std::string> codex_session_id_from_metadata(std::string_view line) {
    auto meta = codex_meta_from_line(line);
    if (!meta) return std::nullopt;
    return std::move(meta->id);
}

bool looks_like_codex(const std::vector<std::string>& argv, std::string_view comm) {
    if (comm == "codex") return true;
    if (argv.empty()) return false;
    if (base_name(argv[0]) == "codex") return true;
    // The npm wrapper: node running the package's script, or the "codex" link to it.
    return argv.size() > 1 && base_name(argv[0]).starts_with("node") &&
           (base_name(argv[1]) == "codex" || base_name(argv[1]) == "codex.js");
}

std::optional<AgentFind> codex_find_in_group(pid_t group, const AgentEnv& env, std::string_view proc_root,
                                             const CodexPeers& peers) {
    auto home = codex_home(env);
    auto sessions = sessions_folder(env);
    if (!home || !sessions || group < 1) return std::nullopt;

    std::vector<pid_t> members = procfs::group_members(group, kGroupMembersExamined + 1, proc_root);
    std::erase(members, group);
    members.insert(members.begin(), group);
    for (pid_t pid : members)
        if (auto held = held_rollout(pid, *sessions, proc_root))
            return find_of(std::move(*held), pid, false, procfs::cwd(pid, proc_root).value_or(""));

    // Nobody in the terminal holds the file: the daemon does. The codex process of the group
    // (the leader first) gives the working folder and the time its session must have begun after.
    // Two terminals may run codex in one folder: a rollout another terminal has, or may have
    // written, is left to it.
    auto codex = codex_process_of(group, std::move(members), proc_root);
    if (!codex) return std::nullopt;
    auto guess = newest_rollout_begun_after(*sessions, codex->cwd, codex->started, peers.sessions,
                                            peer_starts(peers, codex->cwd, proc_root));
    if (!guess) guess = resumed_rollout(*home, *sessions, codex->cwd, codex_resume_in_command(codex->argv));
    if (!guess) return std::nullopt;
    return find_of(std::move(*guess), codex->pid, true, codex->cwd);
}

std::optional<AgentSession> codex_session_in_group(pid_t group, const AgentEnv& env, std::string_view proc_root,
                                                   const CodexPeers& peers) {
    auto found = codex_find_in_group(group, env, proc_root, peers);
    if (!found) return std::nullopt;
    return std::move(found->session);
}

std::optional<AgentFind> codex_find_now(const pty::AgentOrigin& origin, const AgentSession& known,
                                        const AgentEnv& env, std::string_view proc_root, const CodexPeers& peers) {
    auto sessions = sessions_folder(env);
    if (!sessions || origin.pid < 1) return std::nullopt;
    auto cwd = procfs::cwd(origin.pid, proc_root);
    if (!origin.guessed) {
        auto held = held_rollout(origin.pid, *sessions, proc_root);
        if (!held) return std::nullopt;
        if (held->path == origin.named) return AgentFind{known, origin};
        return find_of(std::move(*held), origin.pid, false, cwd.value_or(""));
    }
    if (!cwd) return std::nullopt;
    auto current = read_codex_meta(origin.named);
    if (!current || !current->began) return AgentFind{known, origin};
    // With another codex of the app in this folder, a new rollout there may well be its own.
    bool shared = std::find(peers.folders.begin(), peers.folders.end(), known.cwd) != peers.folders.end() ||
                  std::find(peers.folders.begin(), peers.folders.end(), *cwd) != peers.folders.end() ||
                  !peer_starts(peers, *cwd, proc_root).empty();
    if (shared) return AgentFind{known, origin};
    std::vector<std::string> taken = peers.sessions;
    taken.push_back(current->id);
    auto newer = newest_rollout_begun_after(*sessions, *cwd, *current->began + std::chrono::microseconds(1), taken);
    if (!newer) return AgentFind{known, origin};
    return find_of(std::move(*newer), origin.pid, true, *cwd);
}

}  // namespace transcript
