/*
 * Stores a script as a private file named after a hash of its text and answers the path. Staging
 * the same text again therefore reuses one name instead of adding files. Each call also sweeps old
 * launchers out of the folder, and a failed sweep does not stop the staging.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

#include "pty/internal.h"
#include "pty/pty.h"
#include "base/fnv.h"
#include "base/utf8.h"
#include "secure_fs/secure_fs.h"

namespace pty {
namespace {

constexpr time_t kLauncherLifetime = 24 * 60 * 60;

// Keeps the sweep to this unit's own names: "launch-1.sh" qualifies, "launch-1.sh.tmp" does not.
bool is_launcher_name(std::string_view name) {
    return base::valid_utf8(name) && name.size() >= 7 && name.starts_with("launch-") &&
           name.ends_with(".sh");
}

bool earlier(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Removes launcher files last written before the cut-off. Best effort: what cannot be listed,
// read or removed stays.
void remove_stale_launchers(const std::string& dir) {
    auto fd = secure_fs::open_no_symlinks(dir, O_RDONLY | O_DIRECTORY);
    if (!fd) return;
    DIR* listing = ::fdopendir(fd->get());
    if (!listing) return;
    // After a successful fdopendir the listing owns the descriptor and closedir closes it, so the
    // wrapper must let go. On the failed path above the wrapper still closes it.
    int dir_fd = fd->release();
    timespec cutoff;
    ::clock_gettime(CLOCK_REALTIME, &cutoff);
    cutoff.tv_sec -= kLauncherLifetime;
    while (dirent* e = ::readdir(listing)) {
        if (!is_launcher_name(e->d_name)) continue;
        struct stat st;
        // Looks at a symbolic link itself, not its target, so the link's own age decides.
        if (::fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (earlier(st.st_mtim, cutoff)) ::unlinkat(dir_fd, e->d_name, 0);
    }
    ::closedir(listing);
}

}  // namespace

base::Result<std::string> stage_launcher(std::string_view script) {
    TRY(std::string app_data, dirs_app_data());
    std::string dir = app_data + "/launch";
    TRY_VOID(make_private_dir(dir));
    remove_stale_launchers(dir);
    char name[32];
    // Seven characters, 16 zero-padded hex digits and ".sh" make 26, plus the terminator 27, which
    // fits the 32 bytes.
    std::snprintf(name, sizeof name, "launch-%016llx.sh",
                  static_cast<unsigned long long>(base::fnv1a_64(script)));
    std::string path = dir + "/" + name;
    TRY_VOID(secure_fs::atomic_write_private(path, script));
    return base::lossy_utf8(path);
}

}  // namespace pty
