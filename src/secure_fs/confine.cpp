// Confinement of a path to a root, on canonical paths. The root is canonicalised on every call;
// nothing is cached, so a root moved or replaced meanwhile is judged as it is now.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>

#include "base/os_error.h"
#include "secure_fs/internal.h"

namespace secure_fs {

base::Status ensure_under_root(const std::string& path, const Root& root) {
    if (!root) return {};
    if (detail::has_nul(path)) return base::error("invalid-path");
    TRY(std::string canonical_root, detail::canonicalize(*root));
    struct stat st;
    if (::stat(canonical_root.c_str(), &st) != 0) return base::os_error();
    if (!S_ISDIR(st.st_mode)) return base::error("not-a-dir");
    if (!is_under(path, canonical_root)) return base::error("outside-workspace");
    return {};
}

base::Result<std::string> canonical_existing(const std::string& path, const Root& root) {
    if (detail::has_nul(path)) return base::error("invalid-path");
    if (is_lossy_stand_in(path)) return base::error(kNameNotUtf8);
    auto canonical = detail::canonicalize(path);
    if (!canonical) {
        // A link that leads nowhere, or round in a loop (the leaf's own, or a folder's on the
        // way, which makes even the look at the leaf fail), has no target to use.
        struct stat st;
        bool looked = ::lstat(path.c_str(), &st) == 0;
        if ((looked && S_ISLNK(st.st_mode)) || (!looked && errno == ELOOP)) {
            return base::error("dangling-symlink");
        }
        return canonical;
    }
    TRY_VOID(ensure_under_root(*canonical, root));
    return canonical;
}

base::Result<std::string> resolve_leaf_in_root(const std::string& path, const Root& root) {
    TRY(PathParts parts, split_path(path));
    if (is_lossy_stand_in(path)) return base::error(kNameNotUtf8);
    TRY(std::string parent, detail::canonicalize(parts.parent));
    TRY_VOID(ensure_under_root(parent, root));
    return detail::join(parent, parts.leaf);
}

base::Result<std::string> path_of(int fd) {
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    ssize_t n = ::readlink(link, target, sizeof target);
    if (n < 0) return base::os_error();
    // Anything but an absolute path (a removed folder's " (deleted)" still is one, and is under
    // nothing it was under) names no place on disk.
    if (n == 0 || n >= static_cast<ssize_t>(sizeof target) || target[0] != '/')
        return base::os_error(ENOENT);
    return std::string(target, static_cast<size_t>(n));
}

base::Status ensure_open_under_root(int fd, const Root& root) {
    if (!root) return {};
    TRY(std::string path, path_of(fd));
    return ensure_under_root(path, root);
}

base::Result<ParentDir> open_parent_in_root(const std::string& path, const Root& root) {
    TRY(std::string resolved, resolve_leaf_in_root(path, root));
    TRY(PathParts parts, split_path(resolved));
    // The canonical parent holds no link, so one found on the way now was put there since.
    TRY(base::UniqueFd dir, open_no_symlinks(parts.parent, O_RDONLY | O_DIRECTORY));
    TRY_VOID(ensure_open_under_root(dir.get(), root));
    return ParentDir{std::move(dir), std::move(parts.leaf)};
}

}  // namespace secure_fs
