// Opening without following symbolic links. The kernel resolves the whole path with
// RESOLVE_NO_SYMLINKS in one call, so a link swapped in at any moment makes the open fail; where
// openat2 is refused (old kernel, seccomp sandbox) the path is walked one component at a time,
// each opened with O_NOFOLLOW relative to the folder opened before it, which gives the same
// guarantee.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <vector>

#include "secure_fs/internal.h"

namespace secure_fs::detail {
namespace {

int openat2_no_symlinks(int dirfd, const char* path, int flags, mode_t mode, Scope scope) {
    open_how how{};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    // openat2 refuses a mode without a flag that creates.
    bool creates = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE;
    how.mode = creates ? mode : 0;
    how.resolve = RESOLVE_NO_SYMLINKS | (scope == Scope::beneath ? RESOLVE_BENEATH : 0);
    int fd;
    do {
        fd = static_cast<int>(::syscall(SYS_openat2, dirfd, path, &how, sizeof how));
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// O_DIRECTORY|O_NOFOLLOW on a link fails with ENOTDIR; report the link as the kernel's own
// resolution does.
int walk_error(int dirfd, const std::string& component, int err) {
    struct stat st;
    if (err == ENOTDIR && ::fstatat(dirfd, component.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode)) {
        return ELOOP;
    }
    return err;
}

IoResult<base::UniqueFd> open_by_walk(int dirfd, const std::string& path, int flags, mode_t mode,
                                      Scope scope) {
    if (path.empty()) return IoError::os(ENOENT);
    bool absolute = path.front() == '/';
    if (absolute && scope == Scope::beneath) return IoError::os(EXDEV);
    std::vector<std::string> parts;
    for (size_t i = 0; i < path.size();) {
        size_t slash = path.find('/', i);
        if (slash == std::string::npos) slash = path.size();
        if (slash > i) parts.push_back(path.substr(i, slash - i));
        i = slash + 1;
    }
    // A trailing slash demands a folder; it must not make the last component's link followed.
    if (path.back() == '/') flags |= O_DIRECTORY;
    if (parts.empty()) parts.push_back(".");

    base::UniqueFd held;
    int current = dirfd;
    if (absolute) {
        held.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!held) return IoError::os();
        current = held.get();
    }
    long depth = 0;  // folders below `dirfd`, for the beneath scope
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        const std::string& part = parts[i];
        if (part == ".") continue;
        depth += part == ".." ? -1 : 1;
        if (depth < 0 && scope == Scope::beneath) return IoError::os(EXDEV);
        int next = ::openat(current, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return IoError::os(walk_error(current, part, errno));
        held.reset(next);
        current = next;
    }
    if (parts.back() == ".." && depth == 0 && scope == Scope::beneath) return IoError::os(EXDEV);
    int fd;
    do {
        fd = ::openat(current, parts.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return IoError::os(walk_error(current, parts.back(), errno));
    return base::UniqueFd(fd);
}

}  // namespace

IoResult<base::UniqueFd> open_resolved(int dirfd, const std::string& path, int flags, mode_t mode,
                                       Scope scope, Resolver resolver) {
    if (has_nul(path)) return IoError::own("invalid-path");
    if (resolver != Resolver::walk) {
        int fd = openat2_no_symlinks(dirfd, path.c_str(), flags, mode, scope);
        if (fd >= 0) return base::UniqueFd(fd);
        // EPERM is what a seccomp filter answers; a genuine EPERM is answered again by the walk.
        bool refused = errno == ENOSYS || errno == EPERM;
        if (resolver == Resolver::kernel || !refused) return IoError::os();
    }
    return open_by_walk(dirfd, path, flags, mode, scope);
}

IoResult<ParentDir> open_parent(const std::string& path, int flags) {
    TRY(PathParts parts, split_path(path));
    TRY(base::UniqueFd fd, open_resolved(AT_FDCWD, parts.parent, flags | O_DIRECTORY, 0,
                                         Scope::anywhere));
    return ParentDir{std::move(fd), std::move(parts.leaf)};
}

IoStatus full_sync(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return IoError::os();
    }
    return {};
}

}  // namespace secure_fs::detail

namespace secure_fs {

IoResult<base::UniqueFd> open_no_symlinks(const std::string& path, int flags, mode_t mode) {
    return detail::open_resolved(AT_FDCWD, path, flags, mode, detail::Scope::anywhere);
}

IoResult<base::UniqueFd> open_beneath(int dir, const std::string& relative, int flags,
                                      mode_t mode) {
    return detail::open_resolved(dir, relative, flags, mode, detail::Scope::beneath);
}

IoResult<ParentDir> open_parent_no_symlinks(const std::string& path) {
    return detail::open_parent(path, O_RDONLY);
}

}  // namespace secure_fs
