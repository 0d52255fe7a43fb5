// Saves into the file itself, for the files a rename would change: one owned by another user
// (the new file would be this process's), or one with more names (they would keep the old
// text). The copy beside the file is what makes the save safe: whatever moment a crash or a
// full disk stops it at, the old text is whole in the file or in the copy.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/os_error.h"
#include "base/scope_guard.h"
#include "secure_fs/internal.h"

namespace secure_fs {
namespace {

constexpr int kBackupAttempts = 128;
constexpr size_t kCopyChunk = 1 << 20;

base::Status write_all_at(int fd, std::string_view data, off_t offset) {
    while (!data.empty()) {
        ssize_t n = ::pwrite(fd, data.data(), data.size(), offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return base::os_error();
        }
        data.remove_prefix(static_cast<size_t>(n));
        offset += n;
    }
    return {};
}

// Copies all of `from` (from its start) over the start of `to` and answers the length copied.
// The kernel copies where it can; a file system that cannot is copied through a buffer.
base::Result<off_t> copy_contents(int from, int to) {
    off_t in = 0, out = 0;
    while (true) {
        ssize_t n = ::copy_file_range(from, &in, to, &out, kCopyChunk, 0);
        if (n > 0) continue;
        if (n == 0) return in;
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
            return base::os_error();
        }
        break;
    }
    std::string buffer(kCopyChunk, '\0');
    while (true) {
        ssize_t n = ::pread(from, buffer.data(), buffer.size(), in);
        if (n < 0) {
            if (errno == EINTR) continue;
            return base::os_error();
        }
        if (n == 0) return in;
        TRY_VOID(write_all_at(to, std::string_view(buffer.data(), static_cast<size_t>(n)), out));
        in += n;
        out += n;
    }
}

base::Status truncate_to(int fd, off_t length) {
    while (::ftruncate(fd, length) != 0) {
        if (errno != EINTR) return base::os_error();
    }
    return {};
}

// `data` becomes the whole of `file`, flushed.
base::Status overwrite(int file, std::string_view data) {
    TRY_VOID(write_all_at(file, data, 0));
    TRY_VOID(truncate_to(file, static_cast<off_t>(data.size())));
    TRY_VOID(detail::full_sync(file));
    return {};
}

base::Status restore(int backup, int file) {
    TRY(off_t length, copy_contents(backup, file));
    TRY_VOID(truncate_to(file, length));
    TRY_VOID(detail::full_sync(file));
    return {};
}

}  // namespace

namespace detail {

base::Status write_in_place(int dir, const std::string& dir_path, const std::string& leaf,
                            int file, std::string_view data) {
    base::UniqueFd backup;
    std::string name;
    for (int attempt = 0; attempt < kBackupAttempts && !backup; ++attempt) {
        name = backup_name(leaf, ::getpid(), TEMP_SEQUENCE.fetch_add(1));
        // Readable by this user alone: the old text is nobody else's business while it waits.
        int fd = ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0600);
        if (fd >= 0) {
            backup.reset(fd);
        } else if (errno == EACCES || errno == EPERM) {
            return base::error(kReadOnlyFolder);
        } else if (errno != EEXIST) {
            return base::os_error();
        }
    }
    if (!backup) return base::error("temp-name-exhausted");
    base::ScopeGuard remove_backup([&] { ::unlinkat(dir, name.c_str(), 0); });
    // Whatever the file-creation mask, so that only a finished copy ever has the mode that says so.
    if (::fchmod(backup.get(), 0600) != 0) return base::os_error();

    // The copy and its name must be on disk before the file is touched, and the mark that the
    // copy is whole only once all of it is: a copy left by a crash then tells whether the file
    // may hold part of the new text (a whole copy) or was never touched (any other).
    TRY_VOID(copy_contents(file, backup.get()));
    TRY_VOID(full_sync(backup.get()));
    if (::fchmod(backup.get(), kWholeCopyMode) != 0) return base::os_error();
    TRY_VOID(full_sync(backup.get()));
    TRY_VOID(full_sync(dir));

    auto written = overwrite(file, data);
    if (!written) {
        if (!restore(backup.get(), file)) {
            // The file may hold part of the new text; the copy is its only whole old text.
            remove_backup.disarm();
            return base::error("incomplete-save:" + join(dir_path, name));
        }
        return written;
    }
    // The new text is in place; a copy that cannot be removed holds only the old text.
    return {};
}

}  // namespace detail
}  // namespace secure_fs
