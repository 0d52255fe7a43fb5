// The claude tool keeps one "sessions/<pid>.json" per running process, naming its live session
// and working folder, and files transcripts per working folder in "projects". A resumed session
// may go on in a transcript of another name; the id reported is the one whose transcript holds
// the session, since that is what the transcript reader and a later resume need.
#include <sys/stat.h>

#include <algorithm>

#include "platform/procfs.h"
#include "secure_fs/secure_fs.h"
#include "transcript/files.h"
#include "transcript/transcript.h"

namespace transcript {
namespace {

constexpr uint64_t kSessionFileLimit = 262'144;
constexpr uint64_t kLinkScanFileLimit = 67'108'864;

std::optional<std::string> string_field(const command::Json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// A line of a candidate transcript links it to the live session when it names the live id as
// "session_id", the candidate as "sessionId" and the same working folder.
bool links_to(std::string_view line, const ClaudeLiveSession& live, std::string_view candidate) {
    if (line.find(live.session_id) == std::string_view::npos) return false;
    command::Json value = command::Json::parse(line, nullptr, false);
    if (value.is_discarded()) return false;
    return string_field(value, "session_id") == live.session_id &&
           string_field(value, "sessionId") == candidate && string_field(value, "cwd") == live.cwd;
}

bool transcript_links(const std::string& bytes, const ClaudeLiveSession& live,
                      std::string_view candidate) {
    std::string_view rest(bytes);
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        if (links_to(line, live, candidate)) return true;
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return false;
}

struct Candidate {
    std::string name;
    struct timespec modified;
};

// The regular ".jsonl" files of the project folder (links not counted), newest first; files of
// equal time keep their listing order.
std::vector<Candidate> transcripts_newest_first(const std::string& dir) {
    std::vector<Candidate> found;
    auto names = list_names(dir);
    if (!names) return found;
    for (std::string& name : *names) {
        if (name_parts(name).extension != "jsonl") continue;
        struct stat st;
        if (::lstat(join(dir, name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        found.push_back({std::move(name), st.st_mtim});
    }
    std::stable_sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
        if (a.modified.tv_sec != b.modified.tv_sec) return a.modified.tv_sec > b.modified.tv_sec;
        return a.modified.tv_nsec > b.modified.tv_nsec;
    });
    return found;
}

// The title a transcript's last "custom-title" record gives its session, if any.
std::optional<std::string> custom_title(const std::string& bytes) {
    std::optional<std::string> title;
    std::string_view rest(bytes);
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (line.find("\"custom-title\"") != std::string_view::npos) {
            command::Json value = command::Json::parse(line, nullptr, false);
            if (!value.is_discarded() && string_field(value, "type") == "custom-title")
                if (auto text = string_field(value, "customTitle")) title = std::move(text);
        }
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return title;
}

}  // namespace

std::optional<std::string> claude_resume_name(const std::vector<std::string>& argv) {
    for (size_t i = 1; i < argv.size(); ++i) {
        std::string_view arg = argv[i];
        std::optional<std::string_view> value;
        if (arg == "--resume" || arg == "-r") {
            if (i + 1 < argv.size()) value = argv[i + 1];
        } else if (arg.starts_with("--resume=")) {
            value = arg.substr(9);
        } else {
            continue;
        }
        // The first flag decides; an id is no name, nor is the next option.
        if (!value || value->empty() || value->starts_with('-') || valid_agent_session_id(*value)) return std::nullopt;
        return std::string(*value);
    }
    return std::nullopt;
}

std::optional<std::string> claude_session_named(const std::string& claude_home, const std::string& cwd,
                                                std::string_view name) {
    auto dir = claude_project_dir(claude_home, cwd);
    if (!dir) return std::nullopt;
    for (const Candidate& file : transcripts_newest_first(*dir)) {
        std::string_view stem = name_parts(file.name).stem;
        if (!valid_agent_session_id(stem)) continue;
        auto bytes = secure_fs::read_regular_limited(join(*dir, file.name), *dir, kLinkScanFileLimit);
        if (!bytes || !valid_utf8(*bytes)) continue;
        if (custom_title(*bytes) == name) return std::string(stem);
    }
    return std::nullopt;
}

std::optional<ClaudeLiveSession> claude_live_session_from_json(std::string_view text) {
    command::Json value = command::Json::parse(text, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    auto id = string_field(value, "sessionId");
    auto cwd = string_field(value, "cwd");
    if (!id || !valid_agent_session_id(*id) || !cwd || !cwd->starts_with('/')) return std::nullopt;
    return ClaudeLiveSession{std::move(*id), std::move(*cwd)};
}

std::optional<std::string> claude_resume_id_in_process(pid_t pid) {
    // A value that is no id is a session name (see claude_resume_name).
    return resume_id_in_process(pid, {"--resume", "-r"});
}

std::optional<std::string> claude_durable_session_id(const std::string& claude_home,
                                                     const ClaudeLiveSession& live,
                                                     const std::optional<std::string>& resume_id) {
    auto dir = claude_project_dir(claude_home, live.cwd);
    if (!dir) return std::nullopt;
    if (resume_id && valid_agent_session_id(*resume_id) && is_regular(join(*dir, *resume_id + ".jsonl")))
        return resume_id;
    if (is_regular(join(*dir, live.session_id + ".jsonl"))) return live.session_id;
    for (const Candidate& file : transcripts_newest_first(*dir)) {
        std::string_view stem = name_parts(file.name).stem;
        if (!valid_agent_session_id(stem)) continue;
        auto bytes = secure_fs::read_regular_limited(join(*dir, file.name), *dir, kLinkScanFileLimit);
        if (!bytes || !valid_utf8(*bytes)) continue;
        if (transcript_links(*bytes, live, stem)) return std::string(stem);
    }
    return std::nullopt;
}

namespace {

// The sessions file of a claude process, as the tool keeps it.
std::optional<ClaudeLiveSession> live_session_of(const std::string& home, pid_t pid) {
    std::string path = join(join(home, "sessions"), std::to_string(pid) + ".json");
    auto bytes = secure_fs::read_regular_limited(path, std::nullopt, kSessionFileLimit);
    if (!bytes || !valid_utf8(*bytes)) return std::nullopt;
    return claude_live_session_from_json(*bytes);
}

AgentFind find_of(pid_t pid, const ClaudeLiveSession& live, const std::optional<std::string>& durable) {
    return {AgentSession{"claude", durable ? *durable : live.session_id, live.cwd}, pty::AgentOrigin{pid, live.session_id}};
}

}  // namespace

std::optional<AgentFind> claude_find_in_group(pid_t group, const AgentEnv& env) {
    if (!env.home || !valid_utf8(*env.home)) return std::nullopt;
    std::string home = *claude_home(env);
    auto names = list_names(join(home, "sessions"));
    if (!names) return std::nullopt;
    for (const std::string& name : *names) {
        NameParts parts = name_parts(name);
        if (parts.extension != "json" || !valid_utf8(parts.stem)) continue;
        auto pid = parse_i32(parts.stem);
        // A file of a process that is gone, or of one in another group, is someone else's.
        if (!pid || *pid < 1 || process_group(*pid) != group) continue;
        auto live = live_session_of(home, *pid);
        if (!live) continue;
        auto resume = claude_resume_id_in_process(*pid);
        // Started with a session's name, the tool names a provisional session in its file until
        // it has looked the name up; the name's own session is looked up the same way here.
        if (!resume)
            if (auto argv = procfs::cmdline(*pid))
                if (auto name = claude_resume_name(*argv)) resume = claude_session_named(home, live->cwd, *name);
        return find_of(*pid, *live, claude_durable_session_id(home, *live, resume));
    }
    return std::nullopt;
}

std::optional<AgentSession> claude_session_in_group(pid_t group, const AgentEnv& env) {
    auto found = claude_find_in_group(group, env);
    if (!found) return std::nullopt;
    return std::move(found->session);
}

std::optional<AgentFind> claude_find_now(const pty::AgentOrigin& origin, const AgentSession& known,
                                         const AgentEnv& env) {
    if (!env.home || !valid_utf8(*env.home) || origin.pid < 1) return std::nullopt;
    std::string home = *claude_home(env);
    auto live = live_session_of(home, origin.pid);
    if (!live) return std::nullopt;
    if (live->session_id == origin.named) return AgentFind{known, origin};
    // Another conversation in the same process (/clear, or a session resumed from inside): the
    // resume flag on its command line named the one it started with, not this one.
    return find_of(origin.pid, *live, claude_durable_session_id(home, *live, std::nullopt));
}

}  // namespace transcript
