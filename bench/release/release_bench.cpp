// Release planning on large inputs, in alternating pairs against references of the same work.
// 1. The snapshot that the ship panel polls every 2.5 s, on a project with a 4 MiB package.json
//    and a 1 MiB inbox, against SipHash-1-3 over the same bytes already in memory (no git, no
//    file reads: the digest alone).
// 2. A full ship plan with 50 queued changes in a repository with 1,000 release tags: wall time
//    and git processes started, and the batched selection against asking git item by item.
// 3. Eight plans of that project asked for at once through the command dispatcher, as a page
//    with several cards (or one reloading) asks, against one plan asked for alone: each of the
//    eight must answer the same plan, and all eight in at most twice the time of one.
//
// Usage: bench_release   (works in a new folder under the temporary folder)
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "base/process.h"
#include "command/dispatch.h"
#include "release/commands.h"
#include "bench_repo.h"
#include "common/pairs.h"
#include "release/chain.h"
#include "release/git.h"
#include "release/plan.h"
#include "release/siphash.h"
#include "release/snapshot.h"

namespace {

using bench_release::fail;
using bench_release::read;
using bench_release::sh_git;
using bench_release::write;

using bench::median;
using bench::seconds_of;

std::string inbox_item(const std::string& ticket, const std::string& commit, const std::string& paths) {
    return R"({"identity": ")" + ticket + "@" + commit + R"(", "ticket": ")" + ticket + R"(", "commit": ")" + commit +
           R"(", "category": "added", "semver": "patch", "productDelta": "Change )" + ticket +
           R"(", "proof": [{"command": "npm test", "result": "passed"}], "dependencies": [], "changedPaths": [)" +
           paths + R"(], "disposition": "active"})";
}

std::string inbox(const std::vector<std::string>& items) {
    std::string out = R"({"schemaVersion": 1, "projectFingerprint": ")" + std::string(64, '0') + R"(", "items": [)";
    for (size_t i = 0; i < items.size(); ++i) out += (i ? ",\n" : "\n") + items[i];
    return out + "]}\n";
}

void bench_snapshot(const std::string& dir) {
    const std::string root = dir + "/snapshot";
    std::filesystem::create_directories(root);
    sh_git(root, {"init", "-q", "-b", "main"});
    write(root + "/kivo.release.json", read(std::string(KIVO_FIXTURES) + "/release/project/kivo.release.json"));
    std::string package = "{\"name\": \"big\", \"version\": \"1.2.0\", \"description\": \"";
    package += std::string((4u << 20) - package.size() - 3, 'p') + "\"}\n";
    write(root + "/package.json", package);
    sh_git(root, {"add", "-A"});
    sh_git(root, {"commit", "-q", "-m", "big"});
    std::vector<std::string> items;
    std::string text;
    for (int i = 0; text.size() < (1u << 20) - 2048; ++i) {
        items.push_back(inbox_item("BIG-" + std::to_string(i), std::string(40, 'a'), R"("src/)" + std::to_string(i) + R"(")"));
        text = inbox(items);
    }
    text += std::string((1u << 20) - text.size(), ' ');
    write(root + "/.git/kivo/release-inbox-v1.json", text);
    auto context = release::git_context(root);
    if (!context) fail(context.error());

    // The same bytes, in memory, through the same digest.
    std::string bytes = read(root + "/kivo.release.json") + package + text;
    bench::Pairs p = bench::time_pairs(
        101,
        [&] {
            release::SipHasher13 h;
            h.write(bytes);
            benchmark::DoNotOptimize(h.finish());
        },
        [&] {
            auto s = release::project_snapshot(*context);
            if (!s) fail(s.error());
            benchmark::DoNotOptimize(*s);
        });
    char mib[32];
    std::snprintf(mib, sizeof mib, "%.2f", static_cast<double>(bytes.size()) / (1 << 20));
    bench::report({.what = std::string("release snapshot of ") + mib + " MiB read from the project and digested",
                   .reference = "SipHash-1-3 of the same bytes already in memory",
                   .goal = 1.5},
                  p);
}

// `n` plans of `root` dispatched at once, waited for; fails unless every one answers `expected`
// (or, when it is empty, the same as the others; it is then set to that answer).
void plans_at_once(command::Dispatcher& dispatcher, const std::string& root, int n, std::string& expected) {
    std::mutex m;
    std::condition_variable cv;
    std::vector<base::Result<std::string>> answers;
    for (int i = 0; i < n; ++i)
        dispatcher.dispatch("release_ship_plan", command::Json{{"root", root}}, [&](base::Result<std::string> r) {
            std::lock_guard l(m);
            answers.push_back(std::move(r));
            cv.notify_all();
        });
    std::unique_lock l(m);
    cv.wait(l, [&] { return answers.size() == static_cast<size_t>(n); });
    for (const auto& a : answers) {
        if (!a) fail("release_ship_plan: " + a.error());
        if (expected.empty()) expected = *a;
        if (*a != expected) fail("plans asked for at once answered different plans");
    }
}

void bench_plans_at_once(const std::string& root) {
    command::CommandRegistry registry;
    release::ReleaseRunRegistry runs;
    release::register_commands(registry, runs);
    command::Runtime runtime(8, 2, 16);
    command::Dispatcher dispatcher(registry, runtime, {});
    std::string plan;
    uint64_t before = release::git_processes_started();
    plans_at_once(dispatcher, root, 1, plan);
    const uint64_t one = release::git_processes_started() - before;
    before = release::git_processes_started();
    plans_at_once(dispatcher, root, 8, plan);
    const uint64_t eight = release::git_processes_started() - before;
    bench::Pairs p = bench::time_pairs(
        7, [&] { plans_at_once(dispatcher, root, 1, plan); }, [&] { plans_at_once(dispatcher, root, 8, plan); });
    std::printf("release plans at once: %llu git processes for one plan, %llu for eight\n",
                static_cast<unsigned long long>(one), static_cast<unsigned long long>(eight));
    bench::report({.what = "eight plans of one project asked for at once, each the same plan",
                   .reference = "one plan of the same project asked for alone",
                   .goal = 2.0},
                  p);
}

void bench_plan(const std::string& dir) {
    const std::string root = dir + "/plan";
    std::filesystem::create_directories(root);
    sh_git(root, {"init", "-q", "-b", "main"});
    // 1,000 tagged releases of history, written in one go.
    std::string stream;
    for (int i = 0; i < 1000; ++i) {
        std::string n = std::to_string(i);
        stream += "commit refs/heads/main\nmark :" + std::to_string(i + 1) +
                  "\ncommitter Bench <bench@kivo.invalid> " + std::to_string(1600000000 + i) + " +0000\ndata " +
                  std::to_string(n.size()) + "\n" + n + "\nM 644 inline history.txt\ndata " +
                  std::to_string(n.size() + 1) + "\n" + n + "\n\n";
        stream += "reset refs/tags/v0." + std::to_string(i / 100) + "." + std::to_string(i % 100) + "\nfrom :" +
                  std::to_string(i + 1) + "\n\n";
    }
    sh_git(root, {"fast-import", "--quiet"}, stream);
    sh_git(root, {"checkout", "-q", "-f", "main"});
    std::filesystem::copy(std::string(KIVO_FIXTURES) + "/release/project", root,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    sh_git(root, {"add", "-A"});
    sh_git(root, {"commit", "-q", "-m", "release 1.2.0"});
    sh_git(root, {"tag", "v1.2.0"});
    const std::string base = sh_git(root, {"rev-parse", "HEAD"});

    // 50 changes on branches off the release, each touching its own file.
    stream.clear();
    for (int i = 0; i < 50; ++i) {
        std::string n = std::to_string(i);
        stream += "commit refs/heads/change-" + n + "\ncommitter Bench <bench@kivo.invalid> 1700000000 +0000\ndata " +
                  std::to_string(n.size()) + "\n" + n + "\nfrom " + base + "\nM 644 inline changes/" + n +
                  ".txt\ndata " + std::to_string(n.size() + 1) + "\n" + n + "\n\n";
    }
    sh_git(root, {"fast-import", "--quiet"}, stream);
    std::vector<std::string> items;
    std::vector<std::string> commits;
    for (int i = 0; i < 50; ++i) {
        std::string c = sh_git(root, {"rev-parse", "change-" + std::to_string(i)});
        commits.push_back(c);
        items.push_back(inbox_item("CHG-" + std::to_string(100 + i), c, "\"changes/" + std::to_string(i) + ".txt\""));
    }
    write(root + "/.git/kivo/release-inbox-v1.json", inbox(items));

    std::vector<double> times;
    uint64_t processes = 0;
    for (int i = 0; i < 5; ++i) {
        uint64_t before = release::git_processes_started();
        std::string status;
        times.push_back(seconds_of([&] {
            auto plan = release::inspect_project(root);
            if (!plan) fail(plan.error());
            status = plan->status + " with " + std::to_string(plan->items.size()) + " changes";
            if (plan->attention) status += " (" + plan->attention->code + ")";
        }));
        processes = release::git_processes_started() - before;
        if (i == 0) std::printf("release plan: %s\n", status.c_str());
    }
    std::printf("release plan (50 changes, 1,001 release tags): %.0f ms wall (median of 5), %llu git processes "
                "per plan\n",
                median(times) * 1e3, static_cast<unsigned long long>(processes));

    // The selection alone: asked in one batch, or item by item as two git calls each.
    bench::Pairs p = bench::time_pairs(
        5,
        [&] {
            for (const auto& c : commits) {
                benchmark::DoNotOptimize(release::git_run(root, {"cat-file", "-e", c + "^{commit}"}));
                benchmark::DoNotOptimize(release::containing_release_tags(root, c, "v"));
            }
        },
        [&] { benchmark::DoNotOptimize(release::commit_facts(root, commits, "v")); });
    bench::report({.what = "release selection of 50 changes, batched (3 git processes)",
                   .reference = "asking git item by item (100 git processes)"},
                  p);
    bench_plans_at_once(root);
}

}  // namespace

int main() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/kivo-bench-release-XXXXXX";
    if (!::mkdtemp(pattern.data())) fail("mkdtemp");
    char* real = ::realpath(pattern.c_str(), nullptr);
    std::string dir = real;
    ::free(real);
    bench_snapshot(dir);
    bench_plan(dir);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
