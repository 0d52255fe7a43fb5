// What writes cut short leave beside their files, told by name and by whether the writer that
// made them still runs.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <memory>

#include "secure_fs/internal.h"

namespace secure_fs {
namespace {

constexpr std::string_view kTempSuffix = ".kivo-tmp";
constexpr std::string_view kCopySuffix = ".kivo-bak";

template <typename Number>
bool parse_number(std::string_view text, Number& out) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// The names in the open folder `dir`, read through a descriptor of their own so that `dir`
// stays open and its position untouched.
std::vector<std::string> names_in(int dir) {
    std::vector<std::string> names;
    int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return names;
    std::unique_ptr<DIR, DirCloser> stream(::fdopendir(fd));
    if (!stream) {
        ::close(fd);
        return names;
    }
    while (const dirent* entry = ::readdir(stream.get())) names.emplace_back(entry->d_name);
    return names;
}

// A regular file of the folder (a link or a folder under such a name is never one), with its
// metadata.
bool regular_file(int dir, const std::string& name, struct stat& st) {
    return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::optional<SiblingName> parse_sibling_name(std::string_view name) {
    // "." + target + "." + pid + "-" + sequence + suffix, the target never empty.
    SiblingName out;
    if (name.ends_with(kTempSuffix)) {
        out.kind = SiblingKind::temp;
    } else if (name.ends_with(kCopySuffix)) {
        out.kind = SiblingKind::copy;
    } else {
        return std::nullopt;
    }
    if (!name.starts_with('.')) return std::nullopt;
    name.remove_suffix(kTempSuffix.size());
    size_t dash = name.rfind('-');
    if (dash == std::string_view::npos || !parse_number(name.substr(dash + 1), out.sequence))
        return std::nullopt;
    size_t dot = name.rfind('.', dash);
    if (dot == std::string_view::npos || dot < 2) return std::nullopt;
    if (!parse_number(name.substr(dot + 1, dash - dot - 1), out.writer) || out.writer <= 0)
        return std::nullopt;
    out.target = std::string(name.substr(1, dot - 1));
    return out;
}

bool names_target(const SiblingName& sibling, std::string_view name, std::string_view leaf) {
    std::string made = sibling.kind == SiblingKind::temp
                           ? detail::temp_name(leaf, sibling.writer, sibling.sequence)
                           : detail::backup_name(leaf, sibling.writer, sibling.sequence);
    return made == name;
}

bool is_running_kivo(pid_t pid) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/%d/exe", static_cast<int>(pid));
    char target[PATH_MAX];
    ssize_t n = ::readlink(link, target, sizeof target);
    if (n > 0 && n < static_cast<ssize_t>(sizeof target)) {
        std::string_view program(target, static_cast<size_t>(n));
        // A program file replaced since the process started (an update) is still its program.
        if (program.ends_with(" (deleted)")) program.remove_suffix(10);
        size_t slash = program.rfind('/');
        return program.substr(slash == std::string_view::npos ? 0 : slash + 1) == kProgramName;
    }
    // The short name: the program file's name, cut to 15 bytes.
    std::snprintf(link, sizeof link, "/proc/%d/comm", static_cast<int>(pid));
    base::UniqueFd comm(::open(link, O_RDONLY | O_CLOEXEC));
    if (!comm) return true;
    char name[32];
    ssize_t got = ::read(comm.get(), name, sizeof name);
    if (got <= 0) return true;
    std::string_view short_name(name, static_cast<size_t>(got));
    if (short_name.ends_with('\n')) short_name.remove_suffix(1);
    return short_name == kProgramName;
}

bool writer_gone(pid_t writer, const struct stat& st, std::chrono::system_clock::time_point now) {
    if (writer == ::getpid()) return false;
    auto written = std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec));
    return now - written >= kLeftoverAge || !is_running_kivo(writer);
}

size_t remove_dead_temp_files(int dir, std::string_view leaf,
                              std::chrono::system_clock::time_point now) {
    size_t removed = 0;
    for (const std::string& name : names_in(dir)) {
        auto sibling = parse_sibling_name(name);
        if (!sibling || sibling->kind != SiblingKind::temp || !names_target(*sibling, name, leaf))
            continue;
        struct stat st;
        if (!regular_file(dir, name, st) || !writer_gone(sibling->writer, st, now)) continue;
        if (::unlinkat(dir, name.c_str(), 0) == 0) ++removed;
    }
    return removed;
}

std::vector<LeftoverCopy> leftover_copies(int dir, std::chrono::system_clock::time_point now) {
    std::vector<LeftoverCopy> copies;
    const std::vector<std::string> names = names_in(dir);
    for (const std::string& name : names) {
        auto sibling = parse_sibling_name(name);
        if (!sibling || sibling->kind != SiblingKind::copy) continue;
        struct stat st;
        if (!regular_file(dir, name, st) || !writer_gone(sibling->writer, st, now)) continue;
        // The name holds its file's name whole, unless that was shortened to fit: then the
        // file is the one whose copy would be named so.
        std::string target = sibling->target;
        for (const std::string& candidate : names) {
            if (candidate.size() > target.size() && candidate.starts_with(sibling->target) &&
                names_target(*sibling, name, candidate)) {
                target = candidate;
                break;
            }
        }
        copies.push_back({name, std::move(target), (st.st_mode & 07777) == kWholeCopyMode});
    }
    return copies;
}

}  // namespace secure_fs
