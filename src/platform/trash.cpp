// The freedesktop Trash, worked through the descriptor of the entry's folder: the information
// file is written into Trash/info first, then the entry is renamed from that folder into
// Trash/files, both relative to open folders, so no path is resolved again between the caller's
// check of the folder and the move. The Trash is the home one when the entry lies on its file
// system, else the one at the top of the entry's own file system: "<top>/.Trash/<uid>" where an
// administrator made a shared ".Trash" (a real folder with the sticky bit), else
// "<top>/.Trash-<uid>". Nothing is ever deleted instead.
#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>

#include "base/os_error.h"
#include "base/unique_fd.h"
#include "platform/desktop.h"
#include "platform/gobject_ptr.h"

namespace platform {
namespace {

using base::UniqueFd;

// Names tried in Trash/files after the entry's own: "<name>.2", "<name>.3", …
constexpr int kTrashNames = 10'000;

// The folder `name` in `parent`, made 0700 when missing, opened without following a link; it
// must be this user's own.
base::Result<UniqueFd> own_folder(int parent, const std::string& name) {
    if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) return base::os_error();
    UniqueFd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return base::os_error();
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return base::os_error();
    if (st.st_uid != ::geteuid())
        return base::error("the Trash folder " + name + " is another user's");
    return fd;
}

struct TrashDir {
    UniqueFd fd;
    std::string top;  // the top of the file system it serves; empty for the home Trash
};

// The topmost folder above the open folder `dir` that is still on its file system.
base::Result<std::string> top_of(int dir, dev_t dev) {
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", dir);
    char target[PATH_MAX];
    ssize_t n = ::readlink(link, target, sizeof target);
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof target) || target[0] != '/')
        return base::os_error(n < 0 ? errno : ENOENT);
    std::string top(target, static_cast<size_t>(n));
    while (top != "/") {
        size_t slash = top.rfind('/');
        std::string up = slash == 0 ? "/" : top.substr(0, slash);
        struct stat st;
        if (::stat(up.c_str(), &st) != 0 || st.st_dev != dev) break;
        top = std::move(up);
    }
    return top;
}

base::Result<TrashDir> trash_for(int dir, dev_t dev) {
    const std::string home = std::string(g_get_user_data_dir()) + "/Trash";
    if (g_mkdir_with_parents(home.c_str(), 0700) == 0) {
        UniqueFd fd(::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat st;
        if (fd && ::fstat(fd.get(), &st) == 0 && st.st_dev == dev)
            return TrashDir{std::move(fd), ""};
    }
    TRY(std::string top, top_of(dir, dev));
    UniqueFd top_fd(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!top_fd) return base::os_error();
    const std::string uid = std::to_string(::geteuid());
    struct stat st;
    if (::fstatat(top_fd.get(), ".Trash", &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
        (st.st_mode & S_ISVTX)) {
        UniqueFd shared(
            ::openat(top_fd.get(), ".Trash", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (shared) {
            if (auto own = own_folder(shared.get(), uid)) return TrashDir{std::move(*own), top};
        }
    }
    auto own = own_folder(top_fd.get(), ".Trash-" + uid);
    if (!own)
        return base::error("no Trash can be made on the file system at " + top + ": " +
                           own.error());
    return TrashDir{std::move(*own), top};
}

// What the information file says of the entry: where it was (relative to the top of its file
// system in a Trash there) and when it was trashed, in local time.
std::string trash_info(const std::string& path, const std::string& top) {
    std::string original = path;
    if (!top.empty() && top != "/" && path.starts_with(top + "/"))
        original = path.substr(top.size() + 1);
    else if (top == "/")
        original = path.substr(1);
    GCharPtr escaped(g_uri_escape_string(original.c_str(), "/", FALSE));
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    return "[Trash Info]\nPath=" + std::string(escaped.get()) + "\nDeletionDate=" + date + "\n";
}

base::Status write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return base::os_error();
        data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

}  // namespace

base::Status move_to_trash_at(int dir, const std::string& leaf, const std::string& path) {
    struct stat st;
    if (::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return base::os_error();
    TRY(TrashDir trash, trash_for(dir, st.st_dev));
    TRY(UniqueFd files, own_folder(trash.fd.get(), "files"));
    TRY(UniqueFd info, own_folder(trash.fd.get(), "info"));
    const std::string text = trash_info(path, trash.top);
    for (int n = 1; n <= kTrashNames; ++n) {
        const std::string name = n == 1 ? leaf : leaf + "." + std::to_string(n);
        const std::string info_name = name + ".trashinfo";
        UniqueFd info_file(::openat(info.get(), info_name.c_str(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!info_file) {
            if (errno == EEXIST) continue;
            return base::os_error();
        }
        base::Status written = write_all(info_file.get(), text);
        info_file.reset();
        if (!written) {
            ::unlinkat(info.get(), info_name.c_str(), 0);
            return written;
        }
        // Never over an entry already in the Trash (one whose information file went missing).
        if (::renameat2(dir, leaf.c_str(), files.get(), name.c_str(), RENAME_NOREPLACE) == 0)
            return {};
        const int err = errno;
        ::unlinkat(info.get(), info_name.c_str(), 0);
        if (err != EEXIST) return base::os_error(err);
    }
    return base::error("the Trash holds no free name for " + leaf);
}

}  // namespace platform
