#include "base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "base/os_error.h"
#include "base/unique_fd.h"

extern char** environ;

namespace process {
namespace {

using base::UniqueFd;
using Clock = std::chrono::steady_clock;

base::Result<std::pair<UniqueFd, UniqueFd>> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return base::os_error();
    return std::pair{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

void append_limited(std::string& to, const char* data, size_t n, size_t limit) {
    if (to.size() < limit) to.append(data, std::min(n, limit - to.size()));
}

// What the two forks of a warded start use, all made before the first fork: after a fork of a
// threaded process only async-signal-safe calls are allowed, and the warden never execs.
struct WardedStart {
    const char* program;
    char* const* argv;
    char* const* envp;
    const char* cwd;  // or null
    int in, out, err;
    int report;  // written the command's errno when it cannot start; close-on-exec
    pid_t caller;
};

[[noreturn]] void report_and_exit(int fd, int err) {
    while (::write(fd, &err, sizeof err) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

// The program, in the warden's fork: default signal dispositions, nothing blocked.
[[noreturn]] void exec_command(const WardedStart& s) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (s.cwd && ::chdir(s.cwd) != 0) report_and_exit(3, errno);
    ::execve(s.program, s.argv, s.envp);
    report_and_exit(3, errno);
}

// The warden's exit mirrors the program's: the same code, or death by the same signal.
[[noreturn]] void exit_as(int status) {
    if (WIFSIGNALED(status)) {
        int sig = WTERMSIG(status);
        struct rlimit none {};
        ::setrlimit(RLIMIT_CORE, &none);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        ::sigaction(sig, &dfl, nullptr);
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, sig);
        ::sigprocmask(SIG_UNBLOCK, &one, nullptr);
        ::kill(::getpid(), sig);
        ::_exit(128 + sig);
    }
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 127);
}

// The warden: leads a process group, starts the program in it, and waits. The kernel sends it
// SIGHUP when the thread that started it ends (PR_SET_PDEATHSIG), which holds even when the
// whole application is killed; it then kills its group, the program and all it started there.
[[noreturn]] void warden(const WardedStart& s) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGHUP);
    // Gone already, before the death signal was asked for.
    if (::getppid() != s.caller) {
        ::kill(0, SIGKILL);
        ::_exit(137);
    }
    ::dup2(s.in, 0);
    ::dup2(s.out, 1);
    ::dup2(s.err, 2);
    if (s.report != 3) ::dup2(s.report, 3);
    ::fcntl(3, F_SETFD, FD_CLOEXEC);
    // Nothing else of the application stays open in the warden: a pipe another thread is
    // setting up would otherwise never see its end while the warden lives.
    if (::syscall(SYS_close_range, 4u, ~0u, 0u) != 0)
        for (int fd = 4; fd < 65536; ++fd) ::close(fd);
    pid_t child = ::_Fork();
    if (child < 0) report_and_exit(3, errno);
    if (child == 0) exec_command(s);
    for (int fd = 0; fd <= 3; ++fd) ::close(fd);
    sigset_t all;
    sigfillset(&all);
    for (;;) {
        siginfo_t info;
        int sig = ::sigwaitinfo(&all, &info);
        if (sig == SIGCHLD) {
            int status = 0;
            if (::waitpid(child, &status, WNOHANG) == child) exit_as(status);
        } else if (sig == SIGHUP || sig == SIGTERM || sig == SIGINT) {
            ::kill(0, SIGKILL);
            ::_exit(137);
        }
    }
}

// Starts the warden and, through it, the program; answers the warden's pid once the program
// runs, or the OS error of its start (the warden then reaped).
base::Result<pid_t> spawn_warded(WardedStart s) {
    TRY(auto report, make_pipe());
    s.report = report.second.get();
    s.caller = ::getpid();
    // Blocked here, so that the warden starts with every signal blocked and no handler of the
    // application ever runs in it; the mask is taken back at once in this thread.
    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &old);
    // _Fork: no fork handlers of any library run in the warden.
    pid_t pid = ::_Fork();
    int fork_error = errno;
    if (pid == 0) warden(s);
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    report.second.reset();
    if (pid < 0) return base::os_error(fork_error);
    int err = 0;
    ssize_t n;
    while ((n = ::read(report.first.get(), &err, sizeof err)) < 0 && errno == EINTR) {
    }
    if (n == static_cast<ssize_t>(sizeof err)) {
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return base::os_error(err);
    }
    return pid;
}

}  // namespace

// A write to a pipe whose reader is gone raises SIGPIPE in the writing thread; blocked here and
// taken back, it leaves only EPIPE, so a dead child can never end the whole application.
ssize_t write_no_sigpipe(int fd, const char* data, size_t size) {
    sigset_t pipe_only, old, pending;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigpending(&pending);
    bool was_pending = sigismember(&pending, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
    ssize_t n = ::write(fd, data, size);
    int err = errno;
    if (n < 0 && err == EPIPE && !was_pending) {
        timespec zero{0, 0};
        while (sigtimedwait(&pipe_only, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = err;
    return n;
}

std::vector<std::string> build_env(bool clear_env, const std::vector<EnvChange>& changes) {
    std::vector<std::string> order;
    std::map<std::string, std::string> values;
    if (!clear_env) {
        for (char** e = environ; e && *e; ++e) {
            std::string_view kv(*e);
            auto eq = kv.find('=');
            if (eq == std::string_view::npos) continue;
            std::string name(kv.substr(0, eq));
            if (values.emplace(name, std::string(kv.substr(eq + 1))).second) order.push_back(name);
        }
    }
    for (const auto& c : changes) {
        if (c.value) {
            if (values.insert_or_assign(c.name, *c.value).second) order.push_back(c.name);
        } else {
            values.erase(c.name);
        }
    }
    std::vector<std::string> env;
    for (const auto& name : order) {
        auto it = values.find(name);
        if (it != values.end()) env.push_back(name + "=" + it->second);
    }
    return env;
}

std::optional<std::string> find_in_path(std::string_view program, std::string_view path_value) {
    if (program.find('/') != std::string_view::npos) return std::string(program);
    size_t start = 0;
    while (start <= path_value.size()) {
        size_t end = path_value.find(':', start);
        if (end == std::string_view::npos) end = path_value.size();
        std::string dir(path_value.substr(start, end - start));
        if (dir.empty()) dir = ".";
        std::string candidate = dir + "/" + std::string(program);
        struct stat st;
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

base::Result<Output> run(const Options& o) {
    if (o.argv.empty()) return base::error("empty argument vector");
    std::vector<std::string> env = build_env(o.clear_env, o.env);
    // A NUL would end the C string early: the program would get a shorter argument than asked.
    auto holds_nul = [](const std::string& s) { return s.find('\0') != std::string::npos; };
    if (std::any_of(o.argv.begin(), o.argv.end(), holds_nul) ||
        std::any_of(env.begin(), env.end(), holds_nul) || (o.cwd && holds_nul(*o.cwd))) {
        return base::os_error(EINVAL);
    }
    std::string path_value = "/usr/local/bin:/usr/bin:/bin";
    for (const auto& kv : env)
        if (kv.rfind("PATH=", 0) == 0) path_value = kv.substr(5);
    auto program = find_in_path(o.argv[0], path_value);
    if (!program) return base::os_error(ENOENT);

    TRY(auto out_pipe, make_pipe());
    TRY(auto err_pipe, make_pipe());
    std::optional<std::pair<UniqueFd, UniqueFd>> in_pipe;
    UniqueFd dev_null;
    if (o.input) {
        TRY(auto p, make_pipe());
        in_pipe = std::move(p);
    } else {
        dev_null.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (!dev_null) return base::os_error();
    }

    int in_fd = in_pipe ? in_pipe->first.get() : dev_null.get();
    std::vector<char*> argv, envp;
    for (const auto& a : o.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    const bool group = o.new_process_group || o.end_with_caller;
    pid_t pid = -1;
    if (o.end_with_caller) {
        TRY(pid, spawn_warded({.program = program->c_str(),
                               .argv = argv.data(),
                               .envp = envp.data(),
                               .cwd = o.cwd ? o.cwd->c_str() : nullptr,
                               .in = in_fd,
                               .out = out_pipe.second.get(),
                               .err = err_pipe.second.get()}));
    } else {
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawn_file_actions_adddup2(&fa, in_fd, 0);
        posix_spawn_file_actions_adddup2(&fa, out_pipe.second.get(), 1);
        posix_spawn_file_actions_adddup2(&fa, err_pipe.second.get(), 2);
        if (o.cwd) posix_spawn_file_actions_addchdir_np(&fa, o.cwd->c_str());
        short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
        if (group) {
            flags |= POSIX_SPAWN_SETPGROUP;
            posix_spawnattr_setpgroup(&attr, 0);
        }
        posix_spawnattr_setflags(&attr, flags);
        sigset_t all, none;
        sigfillset(&all);
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attr, &all);
        posix_spawnattr_setsigmask(&attr, &none);
        int rc = posix_spawn(&pid, program->c_str(), &fa, &attr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&attr);
        if (rc != 0) return base::os_error(rc);
    }

    out_pipe.second.reset();
    err_pipe.second.reset();
    UniqueFd in_w;
    if (in_pipe) {
        in_pipe->first.reset();
        in_w = std::move(in_pipe->second);
        ::fcntl(in_w.get(), F_SETFL, O_NONBLOCK);
    }
    ::fcntl(out_pipe.first.get(), F_SETFL, O_NONBLOCK);
    ::fcntl(err_pipe.first.get(), F_SETFL, O_NONBLOCK);

    Output result;
    size_t in_off = 0;
    const auto deadline = o.timeout ? Clock::now() + *o.timeout : Clock::time_point::max();
    char buf[65536];
    UniqueFd* streams[2] = {&out_pipe.first, &err_pipe.first};
    std::string* sinks[2] = {&result.out, &result.err};
    while ((streams[0]->valid() || streams[1]->valid()) && !result.stopped) {
        pollfd pfd[3];
        int n = 0;
        int map[3];
        for (int i = 0; i < 2; ++i)
            if (streams[i]->valid()) {
                pfd[n] = {streams[i]->get(), POLLIN, 0};
                map[n++] = i;
            }
        if (in_w.valid()) {
            pfd[n] = {in_w.get(), POLLOUT, 0};
            map[n++] = 2;
        }
        int wait_ms = -1;
        if (o.timeout) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                result.timed_out = true;
                break;
            }
            wait_ms = static_cast<int>(std::min<long long>(left.count(), 1000));
        }
        int pr = ::poll(pfd, n, wait_ms);
        if (pr < 0 && errno != EINTR) break;
        for (int k = 0; k < n && pr > 0; ++k) {
            if (!pfd[k].revents) continue;
            int i = map[k];
            if (i == 2) {
                ssize_t w = write_no_sigpipe(in_w.get(), o.input->data() + in_off, o.input->size() - in_off);
                if (w > 0) in_off += static_cast<size_t>(w);
                if ((w < 0 && errno != EAGAIN && errno != EINTR) || in_off >= o.input->size())
                    in_w.reset();
                continue;
            }
            ssize_t r = ::read(streams[i]->get(), buf, sizeof buf);
            if (r > 0) {
                append_limited(*sinks[i], buf, static_cast<size_t>(r), o.output_limit);
                if (o.on_output) o.on_output(std::string_view(buf, static_cast<size_t>(r)), i == 1);
                if (o.enough && o.enough()) result.stopped = true;
            } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
                streams[i]->reset();
            }
        }
    }
    in_w.reset();
    int status = 0;
    bool reaped = false;
    // A child may close its output and keep running: the time limit still holds.
    while (o.timeout && !result.timed_out && !result.stopped) {
        pid_t w = ::waitpid(pid, &status, WNOHANG);
        if (w == pid || (w < 0 && errno != EINTR)) {
            reaped = w == pid;
            break;
        }
        if (Clock::now() >= deadline) {
            result.timed_out = true;
            break;
        }
        ::usleep(5000);
    }
    if (result.timed_out || result.stopped) {
        if (group) ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
    }
    while (!reaped && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        result.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

}  // namespace process
