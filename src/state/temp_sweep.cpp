#include "state/temp_sweep.h"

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
#include <vector>

#include "base/unique_fd.h"
#include "secure_fs/secure_fs.h"

namespace state {
namespace {

constexpr std::string_view kSuffix = ".kivo-tmp";

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirStream = std::unique_ptr<DIR, DirCloser>;

DirStream open_folder(const std::string& path) {
    auto fd = secure_fs::open_no_symlinks(path, O_RDONLY | O_DIRECTORY);
    if (!fd) return nullptr;
    DIR* dir = ::fdopendir(fd->get());
    if (dir) fd->release();
    return DirStream(dir);
}

bool all_digits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

std::chrono::system_clock::time_point written_at(const struct stat& st) {
    return std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec));
}

size_t sweep_folder(const std::string& path, std::chrono::system_clock::time_point now) {
    DirStream dir = open_folder(path);
    if (!dir) return 0;
    size_t removed = 0;
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(dir.get())) {
        pid_t writer = temp_file_writer(entry->d_name);
        if (writer == 0 || writer == self) continue;
        struct stat st;
        if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode)) continue;
        bool stale = now - written_at(st) >= kTempStaleAge || !is_running_kivo(writer);
        if (stale && ::unlinkat(::dirfd(dir.get()), entry->d_name, 0) == 0) ++removed;
    }
    return removed;
}

}  // namespace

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

pid_t temp_file_writer(std::string_view name) {
    // "." + name + "." + pid + "-" + counter + ".kivo-tmp", the name part never empty.
    if (!name.starts_with('.') || !name.ends_with(kSuffix)) return 0;
    name.remove_suffix(kSuffix.size());
    size_t dash = name.rfind('-');
    if (dash == std::string_view::npos || !all_digits(name.substr(dash + 1))) return 0;
    size_t dot = name.rfind('.', dash);
    if (dot == std::string_view::npos || dot < 2) return 0;
    std::string_view pid_text = name.substr(dot + 1, dash - dot - 1);
    if (!all_digits(pid_text)) return 0;
    pid_t pid = 0;
    auto [end, ec] = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
    if (ec != std::errc() || pid <= 0) return 0;
    return pid;
}

size_t sweep_stale_temp_files(const std::string& app_data,
                              std::chrono::system_clock::time_point now) {
    size_t removed = 0;
    for (const char* sub : {"", "/zsh", "/launch"}) removed += sweep_folder(app_data + sub, now);
    const std::string notes = app_data + "/private-notes";
    std::vector<std::string> projects;
    if (DirStream dir = open_folder(notes)) {
        while (const dirent* entry = ::readdir(dir.get())) {
            std::string_view name = entry->d_name;
            if (name != "." && name != "..") projects.push_back(notes + "/" + std::string(name));
        }
    }
    // A project's entry that is a link or a file does not open as a folder and is passed over.
    for (const std::string& project : projects) removed += sweep_folder(project, now);
    return removed;
}

}  // namespace state
