// Identifying the agent of a busy terminal that runs no agent, the case probed on every call:
// the claude sessions folder holds 1,000 stale files and the foreground job holds 10,000 open
// files, of which the codex step looks through the first 5,000 (its bound). Milliseconds per
// call against the 20 ms goal, and in alternating pairs against the bare reading of the links
// the lookup examines.
#include <dirent.h>
#include <signal.h>
#include <stdlib.h>

#include <fstream>

#include "../watch/bench_util.h"
#include "common/pairs.h"
#include "platform/procfs.h"
#include "pty/pty.h"
#include "transcript/agents.h"

using bench::Clock;
using bench::fail;
using bench::TempTree;

namespace {

constexpr int kStaleFiles = 1000;
constexpr int kOpenFiles = 10'000;
// How many of a process's descriptors the codex step examines at most.
constexpr int kOpenFilesExamined = 5'000;

bool wait_for(const std::function<bool()>& done, std::chrono::seconds bound) {
    auto end = Clock::now() + bound;
    while (!done()) {
        if (Clock::now() > end) return false;
        ::usleep(10'000);
    }
    return true;
}

}  // namespace

int main() {
    TempTree dir("kivo-bench");
    std::string home = dir.path() + "/home";
    std::string held = dir.path() + "/held";
    std::filesystem::create_directories(home + "/.claude/sessions");
    std::filesystem::create_directories(home + "/.codex/sessions");
    std::filesystem::create_directories(held);
    int stale = 0;
    for (pid_t pid = 2; stale < kStaleFiles && pid < 4'000'000; ++pid) {
        if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
        std::ofstream(home + "/.claude/sessions/" + std::to_string(pid) + ".json")
            << "{\"pid\":" << pid << ",\"sessionId\":\"0b7c3f4e-1a2b-4c5d-8e9f-0123456789ab\",\"cwd\":\"/w\"}";
        ++stale;
    }
    for (int i = 0; i < kOpenFiles; ++i) std::ofstream(held + "/f" + std::to_string(i));

    ::setenv("SHELL", "/bin/bash", 1);
    ::setenv("HOME", home.c_str(), 1);
    pty::PtyRegistry registry;
    auto channel = std::make_shared<command::Channel>(1, [](command::ChannelPiece&&) { return true; });
    auto id = pty::spawn(registry, {.cols = 120, .rows = 40}, dir.path(), channel);
    if (!id) fail("spawn failed: " + id.error());
    auto terminal = *pty::get(registry, *id);
    std::string job = "bash -c 'ulimit -n 10100 && for f in \"$0\"/*; do exec {fd}<\"$f\"; done; "
                      "exec sleep 600' " + held + "\r";
    if (!terminal->write(job)) fail("write failed");
    bool holding = wait_for([&] {
        pid_t group = terminal->foreground_group();
        auto name = procfs::comm(group);
        auto files = procfs::open_files(group);
        return name == "sleep" && files && files->size() >= kOpenFiles;
    }, std::chrono::seconds(60));
    if (!holding) fail("the job did not come to hold its files");

    transcript::AgentEnv env{home, std::nullopt, std::nullopt};
    size_t found = 0;
    auto call = [&] { found += transcript::agent_session(*terminal, env).has_value(); };
    // The least any lookup of a process's open files costs: list its descriptors and read the
    // links of as many as the lookup examines, nothing else.
    pid_t group = terminal->foreground_group();
    size_t links = 0;
    std::string fd_dir = "/proc/" + std::to_string(group) + "/fd";
    auto bare = [&] {
        DIR* listing = ::opendir(fd_dir.c_str());
        if (!listing) fail("cannot list the job's descriptors");
        char target[4096];
        int read = 0;
        while (dirent* e = ::readdir(listing)) {
            if (e->d_name[0] == '.') continue;
            if (read++ >= kOpenFilesExamined) break;
            links += ::readlinkat(::dirfd(listing), e->d_name, target, sizeof target) > 0;
        }
        ::closedir(listing);
    };
    bench::Pairs p = bench::time_pairs(9, bare, call, {.calls = 20});
    if (found) fail("an agent was found where none runs");
    double ms = bench::median(p.subject);
    std::printf("pty_agent_session, %d stale claude files, %d open files (%d examined): %.2f ms per "
                "call, median of %zu pairs (goal < 20 ms: %s)\n",
                stale, kOpenFiles, kOpenFilesExamined, ms, p.size(), ms < 20 ? "met" : "MISSED");
    bench::report({.what = "pty_agent_session",
                   .reference = "reading " + std::to_string(kOpenFilesExamined) +
                                " descriptor links alone"},
                  p);
    registry.kill_all();
    return 0;
}
