// The watcher: time to watch a 5,000-folder tree against a bare `find` of the folders, in
// alternating pairs, and a burst of 10,000 file creations spread over one second (made by a child
// process), with the events that reached the page's channel and the CPU the watcher and its
// forwarder used meanwhile.
//
// Usage: bench_watcher [rounds]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "bench_util.h"
#include "common/pairs.h"
#include "platform/inotify_watcher.h"
#include "watch/watch.h"

namespace {

using namespace std::chrono_literals;

void make_folders(const std::string& root) {
    for (int a = 0; a < 50; ++a)
        for (int b = 0; b < 100; ++b)
            std::filesystem::create_directories(root + "/a" + std::to_string(a) + "/b" +
                                                std::to_string(b));
}

double cpu_seconds() {
    rusage u;
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// 10,000 files in one second from another process: 100 files every 10 ms.
pid_t start_burst(const std::string& dir) {
    pid_t pid = ::fork();
    if (pid != 0) return pid;
    auto start = bench::Clock::now();
    for (int i = 0; i < 10'000; ++i) {
        if (i % 100 == 0) std::this_thread::sleep_until(start + std::chrono::milliseconds(i / 10));
        std::string path = dir + "/f" + std::to_string(i);
        int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd >= 0) ::close(fd);
    }
    ::_exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
    bench::TempTree tree("kivo-bench-watch");
    make_folders(tree.path());

    platform::InotifyHub hub;
    size_t watched = 0;
    auto find = [&] { bench::run_quiet({"find", tree.path(), "-type", "d"}); };
    auto watch_tree = [&] {
        auto w = hub.watch(
            {.root = tree.path(),
             .ignore = {},
             .on_changes = [](std::vector<platform::FsChange>&&) {}});
        if (!w || !(*w)->wait_ready(60s)) bench::fail("watch");
        watched = (*w)->watched_folders();
    };
    find();
    watch_tree();
    std::printf("tree: %zu folders watched\n", watched);
    bench::report({.what = "watch 5000 folders until ready", .reference = "find -type d of the tree"},
                  bench::time_pairs(rounds, find, watch_tree, {.warmups = 0}));

    // The burst, through the watch unit as the page receives it.
    std::string burst_dir = tree.path() + "/burst";
    std::filesystem::create_directories(burst_dir);
    std::atomic<size_t> received{0};
    auto channel = std::make_shared<command::Channel>(1, [&](command::ChannelPiece&&) {
        received.fetch_add(1);
        return true;
    });
    auto watcher = watch::start_watcher(hub, tree.path(), channel);
    if (!watcher) bench::fail("watch: " + watcher.error());
    // The first event shows the first scan is done.
    std::string probe = tree.path() + "/probe";
    ::close(::open(probe.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    auto until = bench::Clock::now() + 30s;
    while (received.load() == 0 && bench::Clock::now() < until) std::this_thread::sleep_for(1ms);
    received = 0;

    double cpu_before = cpu_seconds();
    auto start = bench::Clock::now();
    pid_t child = start_burst(burst_dir);
    ::waitpid(child, nullptr, 0);
    double made = std::chrono::duration<double>(bench::Clock::now() - start).count();
    until = bench::Clock::now() + 10s;
    while (received.load() < 10'000 && bench::Clock::now() < until)
        std::this_thread::sleep_for(1ms);
    double drained = std::chrono::duration<double>(bench::Clock::now() - start).count();
    double cpu = cpu_seconds() - cpu_before;
    std::printf(
        "burst: 10000 files made in %.2f s; %zu events received (all by %.2f s); "
        "watcher + forwarder CPU %.0f ms (%.0f%% of one core over the burst)\n",
        made, received.load(), drained, cpu * 1e3, 100.0 * cpu / drained);
    return 0;
}
