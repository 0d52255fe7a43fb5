// Release runs under a flood of output, in alternating pairs against references of the same work.
// The project's check command is a bash script printing 10,000 short lines. Each pair builds a
// fresh project and measures (the bare command first in even pairs, last in odd ones):
//  1. the command run bare (output drained and dropped) against the same command run through
//     the release runner, which turns every line into the run's log and progress and rewrites
//     the record file (goal: at most 1.5x);
//  2. the whole check run (worktree, stacking, command, removal) against the bare command;
//  3. the latency of `release_run_status` called through its command handler from a thread that
//     stands in for the main thread, polling all through the run (goal: p99 < 5 ms, max < 50 ms).
//
// Usage: bench_release_runs   (works in a new folder under the temporary folder)
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/process.h"
#include "bench_repo.h"
#include "command/command.h"
#include "common/pairs.h"
#include "release/commands.h"
#include "release/plan.h"
#include "release/runs/process_runner.h"
#include "release/runs/queries.h"
#include "release/runs/start.h"

namespace {

using Clock = std::chrono::steady_clock;
using release::Json;

constexpr int kPairs = 7;
const char* kFlood = "#!/bin/bash\nfor i in $(seq 1 10000); do echo \"line $i\"; done\necho \"\u25B8 Kontroly zdroj\u016F\"\n";

using bench_release::fail;
using bench_release::sh_git;
using bench_release::write;

// The runs fixture with the flood as its check, on "trunk" at demo-v1.2.0, one change queued.
std::string make_project(const std::string& root) {
    std::filesystem::copy(std::string(KIVO_FIXTURES) + "/release/runs-project", root,
                          std::filesystem::copy_options::recursive);
    std::filesystem::rename(root + "/gitignore", root + "/.gitignore");
    write(root + "/scripts/check.sh", kFlood);
    sh_git(root, {"init", "-q", "-b", "trunk"});
    sh_git(root, {"add", "-A"});
    sh_git(root, {"commit", "-q", "-m", "release 1.2.0"});
    sh_git(root, {"tag", "demo-v1.2.0"});
    sh_git(root, {"checkout", "-q", "-b", "fix", "demo-v1.2.0"});
    write(root + "/fix.txt", "fix\n");
    sh_git(root, {"add", "-A"});
    sh_git(root, {"commit", "-q", "-m", "fix"});
    std::string commit = sh_git(root, {"rev-parse", "HEAD"});
    sh_git(root, {"checkout", "-q", "trunk"});
    Json item{{"identity", "FIX-1@" + commit}, {"ticket", "FIX-1"}, {"commit", commit}, {"category", "fixed"},
              {"semver", "patch"}, {"productDelta", "Fixed."},
              {"proof", {{{"command", "bash scripts/check.sh"}, {"result", "passed"}}}},
              {"dependencies", Json::array()}, {"changedPaths", {"fix.txt"}}, {"disposition", "active"}};
    write(root + "/.git/kivo/release-inbox-v1.json",
          Json{{"schemaVersion", 1}, {"projectFingerprint", std::string(64, '0')}, {"items", {item}}}.dump());
    std::filesystem::create_directories(root + "/deps");
    return root;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double bare(const std::string& root) {
    auto start = Clock::now();
    auto out = process::run({.argv = {"bash", "scripts/check.sh"}, .cwd = root, .output_limit = 0});
    if (!out || out->exit_code != 0) fail("bare command failed");
    return seconds_since(start);
}

// The same command through the release runner, for a run entry of its own.
double through_runner(const release::ReleaseRunRegistry& runs, const std::string& root) {
    auto context = release::git_context(root);
    auto tool = release::resolve_release_executable("bash", runs.settings().tools);
    if (!context || !tool) fail("no context or no bash");
    release::ReleaseRunStatus entry;
    entry.run_id = "check-00000000000000be";
    entry.root = context->root;
    entry.status = "failed";  // so that it does not count as a live run of the project
    (void)runs.locked([&](release::RunTable& t) { t.insert_or_assign(entry.run_id, entry); });
    release::RunRef run{runs, *context, entry.run_id};
    auto start = Clock::now();
    auto result = release::run_release_process(run, {*tool, {"scripts/check.sh"}, root, {}});
    double took = seconds_since(start);
    if (result != release::ProcessResult::succeeded) fail("runner: the command failed");
    return took;
}

}  // namespace

int main() {
    std::string base = std::filesystem::temp_directory_path().string() + "/kivo-bench-runs-XXXXXX";
    if (!::mkdtemp(base.data())) fail("mkdtemp");
    const char* path = std::getenv("PATH");
    release::RunSettings settings{{path ? path : "", std::string("/bin/bash"), base}, base + "/prefix",
                                  base + "/prefix/share/kivo/VERSION"};

    bench::Pairs runner_pairs, check_pairs;  // milliseconds
    std::vector<double> latencies;             // milliseconds
    for (int round = 0; round < kPairs; ++round) {
        std::string root = make_project(base + "/p" + std::to_string(round));
        release::ReleaseRunRegistry runs(settings);
        command::CommandRegistry commands;
        release::register_commands(commands, runs);
        const command::Command* status = commands.find("release_run_status");
        auto whole_check = [&] {
            auto plan = release::inspect_project(root);
            if (!plan || plan->status != "ready") fail("the plan is not ready");
            auto start = Clock::now();
            auto first = release::release_start_check(runs, root, plan->snapshot, "1.2.1");
            if (!first) fail("start: " + first.error());
            const Json args{{"root", root}, {"runId", first->run_id}};
            // The main thread's stand-in polls until the run has ended.
            std::atomic<bool> done{false};
            std::thread poller([&] {
                while (!done.load()) {
                    auto t0 = Clock::now();
                    auto answer = status->handler(command::Args("release_run_status", args));
                    latencies.push_back(seconds_since(t0) * 1e3);
                    if (!answer) fail("status: " + answer.error());
                    if (!release::live_status(answer->at("status").get<std::string>())) done = true;
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
            });
            poller.join();
            if (!runs.wait_idle(std::chrono::seconds(120))) fail("the run did not end");
            double took = seconds_since(start);
            auto final_status = release::release_run_status(runs, root, first->run_id);
            if (!final_status || final_status->status != "succeeded") fail("the check did not pass");
            return took;
        };
        if (round == 0) bare(root);  // the first run of bash and the script from a cold cache
        if (round % 2 == 0) {
            double b = bare(root);
            double r = through_runner(runs, root);
            double c = whole_check();
            runner_pairs.add(b * 1e3, r * 1e3);
            check_pairs.add(b * 1e3, c * 1e3);
        } else {
            double c = whole_check();
            double r = through_runner(runs, root);
            double b = bare(root);
            runner_pairs.add(b * 1e3, r * 1e3);
            check_pairs.add(b * 1e3, c * 1e3);
        }
    }
    std::sort(latencies.begin(), latencies.end());
    double p99 = latencies[latencies.size() * 99 / 100];
    double worst = latencies.back();
    bench::report({.what = "release runs 10,000-line command through the runner",
                   .reference = "the bare command, output drained and dropped",
                   .goal = 1.5},
                  runner_pairs);
    bench::report({.what = "release runs whole check run (worktree, stacking, command, clean-up)",
                   .reference = "the bare command"},
                  check_pairs);
    std::printf("release runs release_run_status during the runs: p99 %.3f ms, max %.3f ms over %zu calls "
                "[goal p99 < 5 ms: %s, max < 50 ms: %s]\n",
                p99, worst, latencies.size(), p99 < 5 ? "met" : "MISSED", worst < 50 ? "met" : "MISSED");
    std::error_code ec;
    std::filesystem::remove_all(base, ec);
    return 0;
}
