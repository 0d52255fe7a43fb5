// Atomic rewrites. Everything after the parent folder is opened works relative to that one
// descriptor: the temporary file's creation, the rename, the folder flush and the clean-up, so
// the folder cannot be swapped for another (or for a link) half-way through.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "base/os_error.h"
#include "base/scope_guard.h"
#include "base/utf8.h"
#include "secure_fs/internal.h"

namespace secure_fs {

std::atomic<uint64_t> TEMP_SEQUENCE{0};

namespace {

// Whether this is the run's first save of `path`. The temporary files that ended writers left
// beside a file are looked for at its first save of each run: reading the folder is the costly
// part of that (bench_secure_fs times a first save in a folder of 10,000 files against one in a
// folder of its own), and a later save of the same run could only find what another Kivo, ended
// since, left (the next start's look at its tab finds that).
bool first_save_of(const std::string& path) {
    static std::mutex lock;
    static std::unordered_set<std::string> saved;
    std::lock_guard guard(lock);
    return saved.insert(path).second;
}

constexpr int kTempAttempts = 128;

base::Status write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return base::os_error();
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

// Who a rewrite is for: the user's files are told apart from a folder that takes no new name;
// the application's own report the system's text.
enum class For { user, application };

// The core of every rewrite: `dir` is the target's folder, opened read-only without links.
// `group`, when given, is the group the new file must have before it replaces the target.
base::Status replace_in(For who, int dir, const std::string& leaf, std::string_view data,
                        std::optional<mode_t> permissions, mode_t mode,
                        std::optional<gid_t> group = std::nullopt) {
    // The new data is never readable more widely than its final mode allows.
    mode_t create_mode = (permissions ? (*permissions & mode) : mode) & 0777;
    base::UniqueFd file;
    std::string temp;
    for (int attempt = 0; attempt < kTempAttempts && !file; ++attempt) {
        temp = detail::temp_name(leaf, ::getpid(), TEMP_SEQUENCE.fetch_add(1));
        // O_EXCL fails on anything under that name, a link included, so nothing is followed.
        int fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          create_mode);
        if (fd >= 0) {
            file.reset(fd);
        } else if (who == For::user && (errno == EACCES || errno == EPERM)) {
            // The file itself may be writable: it is its folder that takes no new name.
            return base::error(kReadOnlyFolder);
        } else if (errno != EEXIST) {
            return base::os_error();
        }
    }
    if (!file) return base::error("temp-name-exhausted");
    base::ScopeGuard remove_temp([&] { ::unlinkat(dir, temp.c_str(), 0); });

    TRY_VOID(write_all(file.get(), data));
    if (group) {
        struct stat st;
        if (::fstat(file.get(), &st) != 0) return base::os_error();
        // Before the mode: a change of group clears the set-id bits.
        if (st.st_gid != *group && ::fchown(file.get(), static_cast<uid_t>(-1), *group) != 0) {
            return base::os_error();
        }
    }
    if (permissions && ::fchmod(file.get(), *permissions) != 0) return base::os_error();
    TRY_VOID(detail::full_sync(file.get()));
    if (::renameat(dir, temp.c_str(), dir, leaf.c_str()) != 0) return base::os_error();
    remove_temp.disarm();
    // The new contents are in place now; if the folder flush fails, the rename may not survive
    // a power loss, so the call still fails and the caller learns its write is not durable.
    TRY_VOID(detail::full_sync(dir));
    return {};
}

// Whether a file this process creates in `dir` can be given `group`: its own group, the
// folder's when the folder passes its group on, or one of the groups this process is in.
bool can_take_group(int dir, gid_t group) {
    if (::geteuid() == 0 || group == ::getegid()) return true;
    struct stat st;
    if (::fstat(dir, &st) == 0 && (st.st_mode & S_ISGID) && st.st_gid == group) return true;
    int count = ::getgroups(0, nullptr);
    if (count <= 0) return false;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    count = ::getgroups(count, groups.data());
    return count > 0 && std::find(groups.begin(), groups.begin() + count, group) != groups.begin() + count;
}

// An existing file opened for the save, which also asks whether this user may write it.
struct Existing {
    base::UniqueFd fd;
    struct stat st;
    bool readable = true;
};

base::Result<Existing> open_existing(int dir, const std::string& leaf) {
    // Non-blocking and without a controlling terminal, in case a FIFO or a device was put there
    // since the file was looked at; it is refused below.
    constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    Existing file;
    int fd = ::openat(dir, leaf.c_str(), O_RDWR | kFlags);
    if (fd < 0 && errno == EACCES) {
        file.readable = false;
        fd = ::openat(dir, leaf.c_str(), O_WRONLY | kFlags);
    }
    if (fd < 0) {
        // The file's own permission (or an immutable or append-only flag) refuses the write. A
        // rename would replace it all the same, so the save stops here.
        if (errno == EACCES || errno == EPERM) return base::error("read-only");
        return base::os_error();
    }
    file.fd.reset(fd);
    if (::fstat(fd, &file.st) != 0) return base::os_error();
    if (!S_ISREG(file.st.st_mode)) return base::error("not-regular");
    return file;
}

// Splits `path` for a rewrite; a leaf that is not UTF-8 counts as no name.
base::Result<PathParts> rewrite_parts(const std::string& path) {
    TRY(PathParts parts, split_path(path));
    if (!base::valid_utf8(parts.leaf)) return base::error("path-without-name");
    return parts;
}

}  // namespace

namespace detail {

namespace {

std::string sibling_name(std::string_view leaf, pid_t pid, uint64_t sequence,
                         std::string_view kind) {
    std::string suffix = "." + std::to_string(pid) + "-" + std::to_string(sequence) + std::string(kind);
    size_t room = kNameMax - 1 - suffix.size();
    if (leaf.size() > room) {
        // Cut before a continuation byte so a long UTF-8 name stays UTF-8.
        size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(leaf[cut]) & 0xC0) == 0x80) --cut;
        leaf = leaf.substr(0, cut);
    }
    return "." + std::string(leaf) + suffix;
}

}  // namespace

std::string temp_name(std::string_view leaf, pid_t pid, uint64_t sequence) {
    return sibling_name(leaf, pid, sequence, ".kivo-tmp");
}

std::string backup_name(std::string_view leaf, pid_t pid, uint64_t sequence) {
    return sibling_name(leaf, pid, sequence, ".kivo-bak");
}

}  // namespace detail

base::Status atomic_replace(const std::string& path, std::string_view data,
                            std::optional<mode_t> permissions, mode_t mode) {
    TRY(PathParts parts, rewrite_parts(path));
    TRY(base::UniqueFd dir, open_no_symlinks(parts.parent, O_RDONLY | O_DIRECTORY));
    return replace_in(For::application, dir.get(), parts.leaf, data, permissions, mode);
}

base::Status atomic_write_user(const std::string& path, const Root& root, std::string_view data) {
    if (detail::has_nul(path)) return base::error("invalid-path");
    // Written by its shown name, such a file would be a second one beside the real.
    if (is_lossy_stand_in(path)) return base::error(kNameNotUtf8);
    std::string target;
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) {
        // Whatever exists there, a link included, must resolve under the root.
        TRY(target, canonical_existing(path, root));
    } else if (errno == ENOENT) {
        TRY(PathParts parts, split_path(path));
        TRY(std::string parent, detail::canonicalize(parts.parent));
        TRY_VOID(ensure_under_root(parent, root));
        target = detail::join(parent, parts.leaf);
    } else {
        return base::os_error();
    }

    TRY(PathParts parts, rewrite_parts(target));
    TRY(base::UniqueFd dir, open_no_symlinks(parts.parent, O_RDONLY | O_DIRECTORY));
    // What earlier writes of this file cut short left is of no use to anyone now.
    if (first_save_of(target)) remove_dead_temp_files(dir.get(), parts.leaf);
    // Looked at through the folder's descriptor, without following: the canonical target holds
    // no link, so a link found here appeared since and is not replaced.
    if (::fstatat(dir.get(), parts.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) return base::os_error();
        return replace_in(For::user, dir.get(), parts.leaf, data, std::nullopt, 0666);
    }
    if (!S_ISREG(st.st_mode)) return base::error("not-regular");
    TRY(Existing file, open_existing(dir.get(), parts.leaf));
    const struct stat& old = file.st;
    // A rename puts a new file of this process in the old one's place: right when the old one
    // is this user's and has no other name, and its group and mode can be given to the new one.
    if (old.st_uid == ::geteuid() && old.st_nlink == 1 && can_take_group(dir.get(), old.st_gid)) {
        file.fd.reset();
        return replace_in(For::user, dir.get(), parts.leaf, data, old.st_mode & 07777, 0666,
                          old.st_gid);
    }
    // Saved in place, the old text must first be copied, and so read.
    if (!file.readable) return base::os_error(EACCES);
    return detail::write_in_place(dir.get(), parts.parent, parts.leaf, file.fd.get(), data);
}

base::Status atomic_write_private(const std::string& path, std::string_view data) {
    TRY(PathParts parts, split_path(path));
    TRY(std::string parent, detail::canonicalize(parts.parent));
    return atomic_replace(detail::join(parent, parts.leaf), data, 0600, 0600);
}

}  // namespace secure_fs
