#include "platform/procfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "base/unique_fd.h"

namespace procfs {
namespace {

// Long enough for any argument vector the kernel accepts on this machine.
constexpr size_t kReadLimit = 8u << 20;

std::string entry(pid_t pid, std::string_view root, std::string_view name) {
    return std::string(root) + "/" + std::to_string(pid) + "/" + std::string(name);
}

// Proc files report a size of 0, so they are read until their end, up to a limit.
std::optional<std::string> read_whole(const std::string& path) {
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd) return std::nullopt;
    std::string out;
    char buf[4096];
    while (out.size() < kReadLimit) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

// Reads the links of the "fd" folder through its descriptor (no path built per entry) and hands
// each to `take` with its number, until `take` answers false.
bool for_each_fd(pid_t pid, std::string_view root,
                 const std::function<bool(long, std::string_view)>& take) {
    if (pid <= 0) return false;
    std::string dir_path = entry(pid, root, "fd");
    int dir_fd = ::open(dir_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return false;
    DIR* dir = ::fdopendir(dir_fd);
    if (!dir) {
        ::close(dir_fd);
        return false;
    }
    char target[PATH_MAX];
    while (dirent* e = ::readdir(dir)) {
        char* end = nullptr;
        long number = std::strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != '\0') continue;
        ssize_t n = ::readlinkat(dir_fd, e->d_name, target, sizeof target);
        if (n < 0) continue;
        if (!take(number, std::string_view(target, static_cast<size_t>(n)))) break;
    }
    ::closedir(dir);
    return true;
}

}  // namespace

std::optional<std::string> comm(pid_t pid, std::string_view root) {
    if (pid <= 0) return std::nullopt;
    auto text = read_whole(entry(pid, root, "comm"));
    if (text && !text->empty() && text->back() == '\n') text->pop_back();
    return text;
}

std::optional<std::vector<std::string>> cmdline(pid_t pid, std::string_view root) {
    if (pid <= 0) return std::nullopt;
    auto text = read_whole(entry(pid, root, "cmdline"));
    if (!text) return std::nullopt;
    std::vector<std::string> args;
    size_t start = 0;
    while (start < text->size()) {
        size_t end = text->find('\0', start);
        if (end == std::string::npos) end = text->size();
        args.push_back(text->substr(start, end - start));
        start = end + 1;
    }
    return args;
}

std::optional<std::vector<std::string>> open_files(pid_t pid, std::string_view root) {
    std::vector<std::pair<long, std::string>> found;
    bool listed = for_each_fd(pid, root, [&](long number, std::string_view target) {
        found.emplace_back(number, std::string(target));
        return true;
    });
    if (!listed) return std::nullopt;
    std::sort(found.begin(), found.end());
    std::vector<std::string> targets;
    for (auto& f : found) targets.push_back(std::move(f.second));
    return targets;
}

bool visit_open_files(pid_t pid, size_t limit, const std::function<bool(std::string_view)>& visit,
                      std::string_view root) {
    size_t seen = 0;
    return for_each_fd(pid, root, [&](long, std::string_view target) {
        if (seen++ >= limit) return false;
        return visit(target);
    });
}

}  // namespace procfs
