/*
 * Keeps a copy of the process's arguments and later spawns a new process from them. One function
 * picks the executable, another puts its path in place of the first argument and spawns it. The
 * arguments must be remembered beforehand, or the new process gets the path alone.
 */
#include "shell/restart.h"

#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/install.h"
#include "base/os_error.h"

extern char** environ;

namespace shell {
namespace {

std::vector<std::string> g_arguments;

}  // namespace

void remember_arguments(int argc, char** argv) { g_arguments.assign(argv, argv + argc); }

base::Result<std::string> restart_binary() {
    std::string installed = base::installed_binary();
    struct stat st;
    if (::stat(installed.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(installed.c_str(), X_OK) == 0)
        return installed;
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n < 0) return base::os_error();
    // readlink writes no terminating null, so the length comes from its return value.
    std::string self(buf, static_cast<size_t>(n));
    // A rebuilt or removed binary shows as "<path> (deleted)": start what is at the path now.
    constexpr std::string_view kDeleted = " (deleted)";
    // For example, "/opt/app (deleted)" has 18 characters and loses 10, leaving "/opt/app".
    if (self.ends_with(kDeleted)) self.resize(self.size() - kDeleted.size());
    if (::stat(self.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return base::error("the running binary " + self + " no longer exists");
    return self;
}

base::Status start_new_instance() {
    TRY(std::string binary, restart_binary());
    std::vector<std::string> args = g_arguments;
    if (args.empty()) args.push_back(binary);
    args[0] = binary;
    // These pointers lead into the strings of `args`, which must stay unchanged until the spawn.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own session: the new instance must not end with this one's terminal or group.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Blocked and ignored signals would otherwise be inherited across exec.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    pid_t pid;
    int rc = posix_spawn(&pid, binary.c_str(), nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns its error number, so that is passed on instead of errno.
    if (rc != 0) return base::os_error(rc);
    return {};
}

}  // namespace shell
