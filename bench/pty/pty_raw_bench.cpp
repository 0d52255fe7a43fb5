// Terminal throughput: `cat` of a large file read from a bare pseudo-terminal (the reference)
// against the same `cat` inside a terminal of the back end (login shell, reader thread, channel
// sink that counts), in alternating pairs of one run.
//
// Usage: bench_pty_raw [--raw FILE] [--mib N]
//   --raw FILE  only the reference for FILE; prints "raw_bytes N" and "raw_seconds S", then the
//               seconds `cat` lived, ran and waited for a CPU and those its reader ran and waited
//               (the page benchmark e2e/bench/pty.mjs uses this as its reference)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "command/channel.h"
#include "common/pairs.h"
#include "pty/pty.h"

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "bench_pty_raw: %s\n", what.c_str());
    std::exit(1);
}

struct Run {
    uint64_t bytes = 0;
    double seconds = 0;
    double mb_per_s() const { return bytes / seconds / 1e6; }
};

// The scheduler's account of a thread (/proc/.../schedstat): seconds on a CPU and seconds
// runnable but waiting for one.
struct Sched {
    double running = -1, waiting = -1;
};

Sched sched_of(const std::string& path) {
    Sched s;
    std::ifstream in(path);
    unsigned long long run = 0, wait = 0;
    if (in >> run >> wait) s = {run / 1e9, wait / 1e9};
    return s;
}

// Where `cat` and its reader spent the bare read: the rest of cat's life it was blocked on the
// terminal, which it fills faster than it is read.
struct Account {
    Sched cat, reader;
    double cat_seconds = 0;
};

// `cat FILE` on the slave of a bare pseudo-terminal, read from the master in 8 KiB reads until
// the slave side closes.
Run raw_cat(const std::string& file, Account* account = nullptr) {
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) || ::unlockpt(master)) fail("posix_openpt");
    winsize ws{24, 80, 0, 0};
    ::ioctl(master, TIOCSWINSZ, &ws);
    char slave[128];
    ::ptsname_r(master, slave, sizeof slave);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, slave, O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&fa, 0, 1);
    posix_spawn_file_actions_adddup2(&fa, 0, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    const char* argv[] = {"/bin/cat", file.c_str(), nullptr};
    auto start = Clock::now();
    pid_t pid;
    if (::posix_spawn(&pid, argv[0], &fa, &attr, const_cast<char**>(argv), environ) != 0)
        fail("spawn cat");
    Run run;
    const Sched reader_before = sched_of("/proc/thread-self/schedstat");
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n > 0) {
            run.bytes += static_cast<uint64_t>(n);
        } else if (!(n < 0 && errno == EINTR)) {
            break;
        }
    }
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (account) {
        const Sched reader = sched_of("/proc/thread-self/schedstat");
        account->reader = {reader.running - reader_before.running, reader.waiting - reader_before.waiting};
        // An ended child keeps its account until it is reaped.
        siginfo_t info;
        ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
        account->cat_seconds = std::chrono::duration<double>(Clock::now() - start).count();
        account->cat = sched_of("/proc/" + std::to_string(pid) + "/schedstat");
    }
    ::waitpid(pid, nullptr, 0);
    ::close(master);
    return run;
}

// The same `cat` typed into a back-end terminal; counts the bytes the channel receives from
// the command line's start to the end of output.
Run terminal_cat(const std::string& file) {
    struct Counter {
        std::mutex m;
        std::condition_variable cv;
        uint64_t bytes = 0;
        bool ready = false, ended = false;
        std::string tail;
    };
    auto counter = std::make_shared<Counter>();
    auto channel = std::make_shared<command::Channel>(1, [counter](command::ChannelPiece&& p) {
        std::lock_guard lock(counter->m);
        counter->bytes += p.data.size();
        if (p.data.empty()) counter->ended = true;
        counter->tail = (counter->tail + p.data).substr(std::max<size_t>(counter->tail.size() + p.data.size(), 32) - 32);
        if (counter->tail.find("BENCH-READY") != std::string::npos) counter->ready = true;
        counter->cv.notify_all();
        return true;
    });
    ::setenv("SHELL", "/bin/bash", 1);
    pty::PtyRegistry registry;
    auto id = pty::spawn(registry, {.cols = 80, .rows = 24}, std::nullopt, channel);
    if (!id) fail("spawn: " + id.error());
    (void)pty::write(registry, *id, "stty -echo; echo BENCH-\"\"READY\r");
    std::unique_lock lock(counter->m);
    counter->cv.wait(lock, [&] { return counter->ready; });
    counter->bytes = 0;
    lock.unlock();
    auto start = Clock::now();
    (void)pty::write(registry, *id, "cat '" + file + "'; exit\r");
    lock.lock();
    counter->cv.wait(lock, [&] { return counter->ended; });
    return Run{counter->bytes, std::chrono::duration<double>(Clock::now() - start).count()};
}

// 100 MiB of source-like text lines.
std::string make_file(size_t mib) {
    std::string path = std::filesystem::temp_directory_path().string() + "/kivo-bench-pty-" +
                       std::to_string(::getpid()) + ".txt";
    std::ofstream out(path, std::ios::binary);
    std::string line;
    for (size_t i = 0; out.tellp() < static_cast<std::streamoff>(mib << 20); ++i) {
        line = "line " + std::to_string(i) + ": the quick brown fox jumps over the lazy dog \xc3\xa9\xe2\x82\xac " +
               std::string(i % 40, '=') + "\n";
        out << line;
    }
    return path;
}

constexpr int kPairs = 5;

}  // namespace

int main(int argc, char** argv) {
    std::string raw_file;
    size_t mib = 100;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--raw") && i + 1 < argc) raw_file = argv[++i];
        else if (!std::strcmp(argv[i], "--mib") && i + 1 < argc) mib = std::stoul(argv[++i]);
        else fail("usage: bench_pty_raw [--raw FILE] [--mib N]");
    }
    if (!raw_file.empty()) {
        Account a;
        Run r = raw_cat(raw_file, &a);
        std::printf("raw_bytes %llu\nraw_seconds %.6f\n", static_cast<unsigned long long>(r.bytes), r.seconds);
        std::printf("cat_seconds %.6f\ncat_running %.6f\ncat_waiting %.6f\nreader_running %.6f\nreader_waiting %.6f\n",
                    a.cat_seconds, a.cat.running, a.cat.waiting, a.reader.running, a.reader.waiting);
        return 0;
    }
    std::string file = make_file(mib);
    bench::Pairs pairs = bench::value_pairs(
        kPairs, [&] { return raw_cat(file).mb_per_s(); }, [&] { return terminal_cat(file).mb_per_s(); });
    std::filesystem::remove(file);
    bench::report({.what = "cat of " + std::to_string(mib) + " MiB in a back-end terminal (login shell, reader "
                           "thread, channel)",
                   .reference = "the same cat read from a bare pseudo-terminal",
                   .goal = 0.8,
                   .better = bench::Better::higher,
                   .unit = "MB/s"},
                  pairs);
    return 0;
}
