/*
 * Starts a child with a pipe on each side and talks to it under time limits. The parent's pipe
 * ends are non-blocking, so `write` and `read_some` first try the transfer and poll only when it
 * would block. The object owns the process: a move hands over the pid and both pipes, and the
 * destructor ends and reaps the child.
 */
#include "base/coprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "base/os_error.h"

namespace process {
namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left for one poll, at most 60,000; 0 means the time is up. With 90 seconds left the
// first poll waits 60 and the caller's loop comes round for the rest.
int wait_ms(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
}

}  // namespace

base::Result<Coprocess> Coprocess::start(const std::vector<std::string>& argv,
                                         const std::vector<EnvChange>& changes) {
    if (argv.empty()) return base::error("empty argument vector");
    std::vector<std::string> env = build_env(false, changes);
    // Used when the child's environment has no PATH.
    std::string path_value = "/usr/local/bin:/usr/bin:/bin";
    for (const auto& kv : env)
        if (kv.rfind("PATH=", 0) == 0) path_value = kv.substr(5);
    auto program = find_in_path(argv[0], path_value);
    if (!program) return base::os_error(ENOENT);

    int in[2], out[2];
    // Close-on-exec keeps the original descriptors out of the child; the copies made by dup2 onto
    // 0, 1 and 2 do not carry the flag. Each end gets an owner at once, so an early return closes
    // it.
    if (::pipe2(in, O_CLOEXEC) != 0) return base::os_error();
    base::UniqueFd in_r(in[0]), in_w(in[1]);
    if (::pipe2(out, O_CLOEXEC) != 0) return base::os_error();
    base::UniqueFd out_r(out[0]), out_w(out[1]);
    base::UniqueFd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (!null) return base::os_error();

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in_r.get(), 0);
    posix_spawn_file_actions_adddup2(&fa, out_w.get(), 1);
    posix_spawn_file_actions_adddup2(&fa, null.get(), 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Ignored signals and the signal mask would otherwise pass to the child from the calling
    // thread.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, program->c_str(), &fa, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    // `posix_spawn` returns its error number, so `errno` is not consulted.
    if (rc != 0) return base::os_error(rc);
    ::fcntl(in_w.get(), F_SETFL, O_NONBLOCK);
    ::fcntl(out_r.get(), F_SETFL, O_NONBLOCK);
    // The child's ends, `in_r` and `out_w`, close on return. If the parent kept `out_w`,
    // `read_some` would never see the end of the output.
    return Coprocess(pid, std::move(in_w), std::move(out_r));
}

// The source is left with pid -1, so its destructor neither kills nor waits.
Coprocess::Coprocess(Coprocess&& o) noexcept
    : m_pid(std::exchange(o.m_pid, -1)), m_in(std::move(o.m_in)), m_out(std::move(o.m_out)) {}

Coprocess::~Coprocess() {
    m_in.reset();
    m_out.reset();
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGKILL);
    while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// On a failure part of `data` may already be in the pipe, so the same request can't simply be sent
// again.
base::Status Coprocess::write(std::string_view data, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!data.empty()) {
        ssize_t n = write_no_sigpipe(m_in.get(), data.data(), data.size());
        if (n > 0) {
            data.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return base::os_error();
        pollfd p{m_in.get(), POLLOUT, 0};
        int ms = wait_ms(deadline);
        if (ms == 0) return base::error("timed-out");
        if (::poll(&p, 1, ms) < 0 && errno != EINTR) return base::os_error();
    }
    return {};
}

base::Status Coprocess::read_some(std::string& to, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    char buf[65536];
    // Reading comes before the clock, so output already waiting is returned even with a limit of
    // zero.
    for (;;) {
        ssize_t n = ::read(m_out.get(), buf, sizeof buf);
        if (n > 0) {
            to.append(buf, static_cast<size_t>(n));
            return {};
        }
        if (n == 0) return base::error("ended");
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return base::os_error();
        pollfd p{m_out.get(), POLLIN, 0};
        int ms = wait_ms(deadline);
        if (ms == 0) return base::error("timed-out");
        if (::poll(&p, 1, ms) < 0 && errno != EINTR) return base::os_error();
    }
}

}  // namespace process
