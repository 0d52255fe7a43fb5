#include "shell/start_group.h"

#include <glib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

namespace shell {
namespace {

constexpr int kRelayed[] = {SIGINT, SIGTERM, SIGHUP};

// The relay: no descriptors, no stops (a stopped relay would hold back the Ctrl+C after a
// Ctrl+Z), and gone with the app.
[[noreturn]] void relay_signals(pid_t app) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != app) ::_exit(0);
    ::prctl(PR_SET_NAME, "kivo-signals");
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kRelayed) {
        // Inherited as ignored (a background start by a script) they would never arrive.
        ::signal(sig, SIG_DFL);
        sigaddset(&set, sig);
    }
    ::sigprocmask(SIG_BLOCK, &set, nullptr);
    for (int sig : {SIGTSTP, SIGTTIN, SIGTTOU}) ::signal(sig, SIG_IGN);
    ::close_range(0, ~0U, 0);
    for (;;) {
        int sig = 0;
        if (::sigwait(&set, &sig) == 0) ::kill(app, sig);
    }
}

// A process group for the app when it leads the one it started in: a group cannot be left by
// its leader for a new one of the same id, so a short-lived child founds one and the app joins.
bool join_new_group() {
    pid_t founder = ::fork();
    if (founder < 0) return false;
    if (founder == 0) {
        for (;;) ::pause();
    }
    bool joined = ::setpgid(founder, founder) == 0 && ::setpgid(0, founder) == 0;
    ::kill(founder, SIGKILL);
    while (::waitpid(founder, nullptr, 0) < 0 && errno == EINTR) {
    }
    return joined;
}

}  // namespace

pid_t leave_start_group() {
    pid_t app = ::getpid();
    if (::getsid(0) == app) return -1;
    pid_t relay = ::fork();
    if (relay < 0) return -1;
    if (relay == 0) relay_signals(app);
    bool moved = ::getpgrp() == app ? join_new_group() : ::setpgid(0, 0) == 0;
    if (!moved) {
        ::kill(relay, SIGKILL);
        while (::waitpid(relay, nullptr, 0) < 0 && errno == EINTR) {
        }
        return -1;
    }
    return relay;
}

void follow_relay(pid_t relay) {
    if (relay <= 0) return;
    g_child_watch_add(relay, +[](GPid, gint status, gpointer) {
        if (!WIFSIGNALED(status)) return;
        int sig = WTERMSIG(status);
        ::signal(sig, SIG_DFL);
        ::raise(sig);
        ::_exit(128 + sig);
    }, nullptr);
}

}  // namespace shell
