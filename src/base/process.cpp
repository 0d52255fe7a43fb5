#include "base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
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

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    int in_fd = in_pipe ? in_pipe->first.get() : dev_null.get();
    posix_spawn_file_actions_adddup2(&fa, in_fd, 0);
    posix_spawn_file_actions_adddup2(&fa, out_pipe.second.get(), 1);
    posix_spawn_file_actions_adddup2(&fa, err_pipe.second.get(), 2);
    if (o.cwd) posix_spawn_file_actions_addchdir_np(&fa, o.cwd->c_str());
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (o.new_process_group) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&attr, 0);
    }
    posix_spawnattr_setflags(&attr, flags);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);

    std::vector<char*> argv, envp;
    for (const auto& a : o.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    pid_t pid = -1;
    int rc = posix_spawn(&pid, program->c_str(), &fa, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return base::os_error(rc);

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
        if (o.new_process_group) ::kill(-pid, SIGKILL);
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
