// Renames, folder and link creation, mode changes and opens that never follow a symbolic link.
// Each works relative to a descriptor of the parent folder opened without links, so the path
// is resolved once, by the kernel, at the moment of use.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include "base/os_error.h"
#include "secure_fs/internal.h"

namespace secure_fs {
namespace {

// Renames and creations need no read access to the parent, only a handle to resolve against.
IoResult<ParentDir> parent_handle(const std::string& path) {
    return detail::open_parent(path, O_PATH);
}

IoStatus status_of(int rc) {
    if (rc != 0) return IoError::os();
    return {};
}

}  // namespace

IoStatus rename_no_symlinks(const std::string& from, const std::string& to, Replace replace) {
    TRY(ParentDir source, parent_handle(from));
    TRY(ParentDir target, parent_handle(to));
    unsigned flags = replace == Replace::refuse ? RENAME_NOREPLACE : 0;
    return status_of(::renameat2(source.fd.get(), source.leaf.c_str(), target.fd.get(),
                                 target.leaf.c_str(), flags));
}

IoStatus create_dir_no_symlinks(const std::string& path) {
    TRY(ParentDir parent, parent_handle(path));
    return status_of(::mkdirat(parent.fd.get(), parent.leaf.c_str(), 0777));
}

IoStatus create_symlink_no_symlinks(const std::string& target, const std::string& link) {
    if (detail::has_nul(target)) return IoError::own("invalid-path");
    TRY(ParentDir parent, parent_handle(link));
    return status_of(::symlinkat(target.c_str(), parent.fd.get(), parent.leaf.c_str()));
}

IoStatus set_dir_permissions_no_symlinks(const std::string& dir, mode_t mode) {
    TRY(base::UniqueFd fd, open_no_symlinks(dir, O_RDONLY | O_DIRECTORY));
    return status_of(::fchmod(fd.get(), mode));
}

base::Status set_private_dir_permissions(const std::string& dir) {
    TRY_VOID(set_dir_permissions_no_symlinks(dir, 0700));
    return {};
}

base::Result<base::UniqueFd> open_regular_nonblocking(const std::string& path) {
    // O_NONBLOCK keeps the open of a FIFO or device from waiting; O_NOCTTY keeps a terminal
    // device from becoming the controlling terminal before it is refused.
    auto opened = open_no_symlinks(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!opened) {
        // A socket cannot be opened at all (ENXIO), nor can a device without its driver: what
        // is there decides the answer, not the open's failure.
        auto handle = open_no_symlinks(path, O_PATH);
        struct stat st;
        if (handle && ::fstat(handle->get(), &st) == 0 && !S_ISREG(st.st_mode)) {
            return base::error("not-regular");
        }
        return std::move(opened).take_error();
    }
    base::UniqueFd fd = std::move(opened).value();
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return base::os_error();
    if (!S_ISREG(st.st_mode)) return base::error("not-regular");
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return base::os_error();
    return fd;
}

}  // namespace secure_fs
