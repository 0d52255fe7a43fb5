// Where the agents keep their transcripts, and a transcript found there for a session: claude's
// in the project folder its working folder is filed under, codex's anywhere below its sessions
// folder by the id in its name; a path handed back by the page only when it is still one of those.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "transcript/files.h"
#include "transcript/transcript.h"

namespace transcript {
namespace {

// The agents whose transcripts are read: each one's home and the folder in it that holds them.
struct TranscriptFolder {
    std::string_view agent;
    std::optional<std::string> (*home)(const AgentEnv&);
    std::string_view folder;
};
constexpr TranscriptFolder kTranscriptFolders[] = {
    {"claude", claude_home, "projects"},
    {"codex", codex_home, "sessions"},
};

const TranscriptFolder* transcript_folder(std::string_view agent) {
    for (const TranscriptFolder& f : kTranscriptFolders)
        if (f.agent == agent) return &f;
    return nullptr;
}

bool ascii_alnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

std::optional<std::string> claude_project_key(std::string_view cwd) {
    if (!valid_utf8(cwd)) return std::nullopt;
    std::string key;
    key.reserve(cwd.size());
    for (unsigned char c : cwd) {
        if (ascii_alnum(c))
            key += static_cast<char>(c);
        else if ((c & 0xC0) != 0x80)  // one '-' per character: continuation bytes add none
            key += '-';
    }
    return key;
}

std::optional<std::string> claude_project_dir(const std::string& claude_home, std::string_view cwd) {
    auto projects = canonical(join(claude_home, "projects"));
    if (!projects) return std::nullopt;
    auto key = claude_project_key(cwd);
    if (!key) return std::nullopt;
    auto dir = canonical(join(*projects, *key));
    if (!dir || !secure_fs::is_under(*dir, *projects) || !is_dir(*dir)) return std::nullopt;
    return dir;
}

std::optional<std::string> find_newest_match(const std::string& folder, std::string_view suffix,
                                             int depth, uint64_t& counter) {
    auto names = list_names(folder);
    if (!names) return std::nullopt;
    std::sort(names->begin(), names->end());
    for (auto it = names->rbegin(); it != names->rend(); ++it) {
        if (++counter > kCodexSearchBudget) return std::nullopt;
        std::string path = join(folder, *it);
        if (!is_dir(path)) {
            if (it->ends_with(suffix) && valid_utf8(*it)) return path;
            continue;
        }
        if (depth <= 0) continue;
        if (auto found = find_newest_match(path, suffix, depth - 1, counter)) return found;
        if (counter > kCodexSearchBudget) return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> codex_transcript(const std::string& codex_home, std::string_view session_id) {
    auto sessions = canonical(join(codex_home, "sessions"));
    if (!sessions) return std::nullopt;
    uint64_t counter = 0;
    std::string suffix = "-" + std::string(session_id) + ".jsonl";
    return find_newest_match(*sessions, suffix, kCodexSearchDepth, counter);
}

std::optional<std::string> claude_transcript(const std::string& claude_home, std::string_view session_id,
                                             std::string_view cwd) {
    auto dir = claude_project_dir(claude_home, cwd);
    if (!dir) return std::nullopt;
    std::string path = join(*dir, std::string(session_id) + ".jsonl");
    if (!is_regular(path)) return std::nullopt;
    return path;
}

bool has_transcript(std::string_view agent) {
    return transcript_folder(agent) != nullptr;
}

std::optional<std::string> resolve_transcript(const AgentEnv& env, std::string_view agent,
                                              std::string_view session_id, std::string_view cwd) {
    if (agent == "codex") {
        auto home = codex_home(env);
        return home ? codex_transcript(*home, session_id) : std::nullopt;
    }
    if (agent == "claude") {
        auto home = claude_home(env);
        return home ? claude_transcript(*home, session_id, cwd) : std::nullopt;
    }
    return std::nullopt;
}

std::optional<base::UniqueFd> given_transcript(const AgentEnv& env, std::string_view agent,
                                               std::string_view session_id, const std::string& path) {
    const TranscriptFolder* kept = transcript_folder(agent);
    auto home = kept ? kept->home(env) : std::nullopt;
    if (!home || !valid_agent_session_id(session_id)) return std::nullopt;
    // The folder as the located paths name it; a path given is one of those, word for word.
    auto folder = canonical(join(*home, kept->folder));
    if (!folder) return std::nullopt;
    std::string prefix = folder->ends_with('/') ? *folder : *folder + "/";
    if (!path.starts_with(prefix) || !valid_utf8(path)) return std::nullopt;
    std::string relative = path.substr(prefix.size());
    for (size_t at = 0; at <= relative.size();) {
        size_t end = std::min(relative.find('/', at), relative.size());
        std::string_view part(relative.data() + at, end - at);
        if (part.empty() || part == "." || part == "..") return std::nullopt;
        at = end + 1;
    }
    std::string id(session_id);
    // claude's transcript is "<project key>/<id>.jsonl", codex's rollout any "*-<id>.jsonl".
    size_t slash = relative.find('/');
    bool named = agent == "claude"
                     ? slash != std::string::npos && relative.find('/', slash + 1) == std::string::npos &&
                           relative.substr(slash + 1) == id + ".jsonl"
                     : file_name(relative).ends_with("-" + id + ".jsonl");
    if (!named) return std::nullopt;
    base::UniqueFd dir(::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return std::nullopt;
    // Beneath the folder and through no link: a link swapped in since the check fails the open.
    auto fd = secure_fs::open_beneath(dir.get(), relative, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!fd) return std::nullopt;
    struct stat st;
    if (::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return std::move(*fd);
}

}  // namespace transcript
