// The codex tool keeps the file of a running session open, below its "sessions" folder; the
// file's first line is a "session_meta" record carrying the session id. So the files that the
// group's leader holds open are listed (from /proc) and the first one that qualifies names it.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/procfs.h"
#include "transcript/files.h"
#include "transcript/transcript.h"

namespace transcript {
namespace {

// A listing of open files gives each file two lines (its descriptor and its name), and at most
// 10,000 lines of it are looked at: that is 5,000 descriptors.
constexpr size_t kOpenFilesExamined = 5'000;
constexpr size_t kFirstLineLimit = 65'536;

// Bytes up to and including the first newline, at most kFirstLineLimit in all (a cut line is
// no JSON and is refused later). None on a read failure or when it is not UTF-8.
std::optional<std::string> first_line(int fd) {
    std::string line;
    char buf[kReadBuffer];
    while (line.size() < kFirstLineLimit) {
        size_t want = std::min(sizeof buf, kFirstLineLimit - line.size());
        ssize_t n = ::read(fd, buf, want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        const void* newline = std::memchr(buf, '\n', static_cast<size_t>(n));
        if (newline) {
            line.append(buf, static_cast<size_t>(static_cast<const char*>(newline) - buf) + 1);
            break;
        }
        line.append(buf, static_cast<size_t>(n));
    }
    if (!valid_utf8(line)) return std::nullopt;
    return line;
}

}  // namespace

std::optional<std::string> codex_session_id_from_metadata(std::string_view line) {
    lib::Json value = lib::Json::parse(line, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    auto type = value.find("type");
    if (type == value.end() || !type->is_string() || type->get<std::string>() != "session_meta")
        return std::nullopt;
    auto payload = value.find("payload");
    if (payload == value.end() || !payload->is_object()) return std::nullopt;
    // "id" stands in only for an absent "session_id", never for one of the wrong type.
    auto id = payload->find("session_id");
    if (id == payload->end()) id = payload->find("id");
    if (id == payload->end() || !id->is_string()) return std::nullopt;
    std::string text = id->get<std::string>();
    if (!valid_agent_session_id(text)) return std::nullopt;
    return text;
}

std::optional<AgentSession> codex_session_in_group(pid_t group, const AgentEnv& env) {
    auto home = codex_home(env);
    if (!home || group < 1) return std::nullopt;
    std::string joined = join(*home, "sessions");
    std::string sessions = canonical(joined).value_or(joined);
    std::optional<AgentSession> found;
    procfs::visit_open_files(group, kOpenFilesExamined, [&](std::string_view target) {
        if (!secure_fs::is_under(target, sessions) || name_parts(file_name(target)).extension != "jsonl")
            return true;
        auto fd = open_regular_following(std::string(target));
        if (!fd) return true;
        auto line = first_line(fd->get());
        if (!line) return true;
        auto id = codex_session_id_from_metadata(*line);
        if (!id) return true;
        found = AgentSession{"codex", std::move(*id)};
        return false;
    });
    return found;
}

}  // namespace transcript
