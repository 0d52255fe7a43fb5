/*
 * Finds the data home from the environment, creates it if needed and keeps its real path for the
 * life of the process. The application's own folder below it is created, opened and given its mode
 * anew on each call, so a folder deleted in between comes back.
 */
#include "base/app_data.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <mutex>

#include "base/os_error.h"
#include "base/unique_fd.h"

namespace base {
namespace {

// mkdir -p with 0700 for the parts we create (the XDG rule for a missing data home).
Status make_parents(const std::string& path) {
    // For "/a/b" this makes "/a" at i = 2 and "/a/b" at i = 4; starting at 1 skips the empty part
    // before the leading slash.
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i != path.size() && path[i] != '/') continue;
        std::string part = path.substr(0, i);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return os_error();
    }
    return {};
}

}  // namespace

Result<std::string> data_home_from(const std::string& xdg_data_home, const std::string& home) {
    // A relative XDG_DATA_HOME is invalid by the XDG rules and is ignored.
    if (!xdg_data_home.empty() && xdg_data_home[0] == '/') return xdg_data_home;
    if (home.empty() || home[0] != '/') return error("HOME is not set to an absolute path");
    return home + "/.local/share";
}

Result<std::string> app_data_dir() {
    static std::mutex mutex;
    static std::string resolved_home;
    std::string base;
    {
        std::lock_guard lock(mutex);
        // A failure leaves the string empty, so the next call tries again.
        if (resolved_home.empty()) {
            const char* xdg = ::getenv("XDG_DATA_HOME");
            const char* home = ::getenv("HOME");
            TRY(std::string dir, data_home_from(xdg ? xdg : "", home ? home : ""));
            TRY_VOID(make_parents(dir));
            char real[PATH_MAX];
            if (!::realpath(dir.c_str(), real)) return os_error();
            resolved_home = real;
        }
        base = resolved_home;
    }
    UniqueFd parent(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent) return os_error();
    if (::mkdirat(parent.get(), kAppIdentifier, 0700) != 0 && errno != EEXIST) return os_error();
    // O_NOFOLLOW and O_DIRECTORY make the open fail on a symlink or a plain file.
    UniqueFd dir(::openat(parent.get(), kAppIdentifier, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) return os_error();
    // An existing folder keeps its old mode through `mkdirat`, hence this step.
    if (::fchmod(dir.get(), 0700) != 0) return os_error();
    return base + "/" + kAppIdentifier;
}

}  // namespace base
