// Release planning as the inbox grows, and the file commands while a large plan runs, in
// alternating pairs. The fixture is one real repository: the release project tagged v1.2.0 and
// 1,000 changes on branches off it, each touching its own file; every tenth change is built on
// the one before it and declares it as a dependency. Two copies differ only in their inbox: the
// first 100 changes, or all 1,000.
// 1. The plan of the 1,000-item inbox against the plan of the 100-item one (goal: at most 10x,
//    so planning grows linearly with the inbox); every plan must be "ready" and the same as the
//    first plan of its inbox.
// 2. `read_file` round trips through the assembled app's dispatcher while a 1,000-item plan is
//    asked for through the same dispatcher, against the same calls with nothing else running
//    (goal: p99 at most 2x).
//
// Usage: bench_release_scale [items]   (default 1000; works in a new folder under the temporary folder)
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "bench_repo.h"
#include "command/dispatch.h"
#include "common/pairs.h"
#include "release/git.h"
#include "release/plan.h"
#include "release/records.h"

namespace {

using bench_release::fail;
using bench_release::read;
using bench_release::sh_git;
using bench_release::write;
using command::Json;

struct Change {
    std::string ticket, commit, dependency;
    int n;
};

std::string inbox_text(const std::vector<Change>& changes, size_t count) {
    Json items = Json::array();
    for (size_t i = 0; i < count; ++i) {
        const Change& c = changes[i];
        Json deps = Json::array();
        if (!c.dependency.empty()) deps.push_back(c.dependency);
        items.push_back({{"identity", c.ticket + "@" + c.commit},
                         {"ticket", c.ticket},
                         {"commit", c.commit},
                         {"category", c.n % 3 ? "fixed" : "added"},
                         {"semver", c.n % 7 ? "patch" : "minor"},
                         {"productDelta", "Change " + std::to_string(c.n) + " of the editor's behaviour."},
                         {"proof", Json::array({Json{{"command", "npm test"}, {"result", "passed"}}})},
                         {"dependencies", deps},
                         {"changedPaths", Json::array({"changes/" + std::to_string(c.n) + ".txt"})},
                         {"disposition", "active"}});
    }
    return Json{{"schemaVersion", 1}, {"projectFingerprint", std::string(64, '0')}, {"items", items}}.dump(2) + "\n";
}

// The release project with `count` changes queued after its release; answers the changes.
std::vector<Change> make_project(const std::string& root, int count) {
    std::filesystem::create_directories(root);
    sh_git(root, {"init", "-q", "-b", "main"});
    std::filesystem::copy(std::string(KIVO_FIXTURES) + "/release/project", root,
                          std::filesystem::copy_options::recursive);
    sh_git(root, {"add", "-A"});
    sh_git(root, {"commit", "-q", "-m", "release 1.2.0"});
    sh_git(root, {"tag", "v1.2.0"});
    const std::string base = sh_git(root, {"rev-parse", "HEAD"});

    std::string stream;
    for (int i = 0; i < count; ++i) {
        std::string n = std::to_string(i), body = "change " + n + "\n";
        bool chained = i % 10 == 9;
        stream += "commit refs/heads/change-" + n + "\nmark :" + std::to_string(i + 1) +
                  "\ncommitter Bench <bench@kivo.invalid> " + std::to_string(1700000000 + i) + " +0000\ndata " +
                  std::to_string(n.size()) + "\n" + n + "\nfrom " + (chained ? ":" + std::to_string(i) : base) +
                  "\nM 644 inline changes/" + n + ".txt\ndata " + std::to_string(body.size()) + "\n" + body + "\n";
    }
    sh_git(root, {"fast-import", "--quiet"}, stream);
    // The branches' commits, by the change's number.
    std::vector<std::string> ids(static_cast<size_t>(count));
    std::string listed = sh_git(root, {"for-each-ref", "--format=%(refname:strip=2) %(objectname)", "refs/heads/change-*"});
    for (size_t at = 0; at < listed.size();) {
        size_t eol = std::min(listed.find('\n', at), listed.size());
        std::string line = listed.substr(at, eol - at);
        at = eol + 1;
        size_t space = line.find(' ');
        ids.at(std::stoul(line.substr(7, space - 7))) = line.substr(space + 1);
    }
    std::vector<Change> changes;
    for (int i = 0; i < count; ++i) {
        Change c{"CHG-" + std::to_string(1000 + i), ids[static_cast<size_t>(i)], "", i};
        if (c.commit.size() != 40) fail("change " + std::to_string(i) + " has no commit");
        if (i % 10 == 9) c.dependency = changes.back().ticket + "@" + changes.back().commit;
        changes.push_back(std::move(c));
    }
    return changes;
}

// The plan of `root` as its JSON text; fails unless it is ready with `items` changes.
std::string plan_of(const std::string& root, size_t items) {
    auto plan = release::inspect_project(root);
    if (!plan) fail("plan: " + plan.error());
    if (plan->status != "ready" || plan->items.size() != items)
        fail("plan of " + std::to_string(items) + " changes: " + plan->status + " with " +
             std::to_string(plan->items.size()) +
             (plan->attention ? " (" + plan->attention->code + ": " + plan->attention->message + ")" : ""));
    return release::to_json(*plan).dump();
}

void bench_growth(const std::string& small, size_t small_items, const std::string& large, size_t large_items) {
    uint64_t before = release::git_processes_started();
    const std::string small_plan = plan_of(small, small_items);
    const uint64_t small_git = release::git_processes_started() - before;
    before = release::git_processes_started();
    const std::string large_plan = plan_of(large, large_items);
    const uint64_t large_git = release::git_processes_started() - before;
    std::printf("release plans: %llu git processes for %zu items, %llu for %zu\n",
                static_cast<unsigned long long>(small_git), small_items, static_cast<unsigned long long>(large_git),
                large_items);
    auto same = [](const std::string& root, size_t items, const std::string& first) {
        if (plan_of(root, items) != first) fail("two plans of one unchanged inbox differ");
    };
    bench::Pairs p = bench::time_pairs(
        5, [&] { same(small, small_items, small_plan); }, [&] { same(large, large_items, large_plan); },
        {.warmups = 0});
    bench::report({.what = "release plan of a " + std::to_string(large_items) + "-item inbox",
                   .reference = "the plan of a " + std::to_string(small_items) +
                                "-item inbox of the same repository",
                   .goal = 10.0},
                  p);
}

double percentile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

class Caller {
public:
    explicit Caller(command::Dispatcher& d) : m_d(d) {}

    // The command's answer, waited for on this thread.
    base::Result<std::string> call(const std::string& name, Json args) {
        auto done = std::make_shared<std::promise<base::Result<std::string>>>();
        auto answer = done->get_future();
        if (!m_d.dispatch(name, std::move(args), [done](base::Result<std::string> r) { done->set_value(std::move(r)); }))
            fail("no command " + name);
        return answer.get();
    }

private:
    command::Dispatcher& m_d;
};

void bench_read_file_during_plan(const std::string& large, size_t large_items) {
    command::ShellHooks hooks = command::headless_hooks();
    app::App app(hooks);
    app.finish();
    command::Dispatcher dispatcher(app.commands(), app.runtime(), nullptr);
    Caller caller(dispatcher);
    const std::string expected = plan_of(large, large_items);
    const Json read_args{{"root", large}, {"path", large + "/package.json"}};
    const std::string contents = read(large + "/package.json");

    // One round trip in milliseconds, checked; calls are spaced as a page's are, not back to back.
    auto round_trip = [&] {
        auto start = bench::Clock::now();
        auto r = caller.call("read_file", read_args);
        double ms = std::chrono::duration<double, std::milli>(bench::Clock::now() - start).count();
        if (!r) fail("read_file: " + r.error());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return ms;
    };
    constexpr int kIdleCalls = 1000;
    size_t busy_calls = 0;
    auto idle = [&] {
        std::vector<double> t;
        for (int i = 0; i < kIdleCalls; ++i) t.push_back(round_trip());
        return percentile(t, 0.99);
    };
    auto busy = [&] {
        std::mutex m;
        std::condition_variable cv;
        std::optional<base::Result<std::string>> plan;
        dispatcher.dispatch("release_ship_plan", Json{{"root", large}}, [&](base::Result<std::string> r) {
            std::lock_guard l(m);
            plan = std::move(r);
            cv.notify_all();
        });
        std::vector<double> t;
        for (;;) {
            {
                std::lock_guard l(m);
                if (plan) break;
            }
            t.push_back(round_trip());
        }
        if (!*plan) fail("release_ship_plan: " + plan->error());
        if (Json::parse(**plan).dump() != expected) fail("the plan asked for among file commands differs");
        busy_calls += t.size();
        return percentile(t, 0.99);
    };
    // Untimed first call: the answer is the whole file.
    auto first = caller.call("read_file", read_args);
    if (!first || Json::parse(*first) != contents) fail("read_file answered another text");
    bench::Pairs p = bench::value_pairs(5, idle, busy);
    std::printf("read_file during plans: %zu calls while %d plans ran, %d calls per idle window\n", busy_calls, 5,
                kIdleCalls);
    bench::report({.what = "read_file round trip p99 while a " + std::to_string(large_items) + "-item plan runs",
                   .reference = "read_file round trip p99 with nothing else running",
                   .goal = 2.0},
                  p);
}

}  // namespace

int main(int argc, char** argv) {
    const int large_items = argc > 1 ? std::atoi(argv[1]) : 1000;
    if (large_items < 20 || large_items % 10) fail("items: a multiple of 10, at least 20");
    const int small_items = large_items / 10;
    std::string pattern = std::filesystem::temp_directory_path().string() + "/kivo-bench-scale-XXXXXX";
    if (!::mkdtemp(pattern.data())) fail("mkdtemp");
    char* real = ::realpath(pattern.c_str(), nullptr);
    const std::string dir = real;
    ::free(real);
    const std::string large = dir + "/large", small = dir + "/small";
    auto start = bench::Clock::now();
    std::vector<Change> changes = make_project(large, large_items);
    std::filesystem::copy(large, small, std::filesystem::copy_options::recursive);
    write(large + "/.git/kivo/release-inbox-v1.json", inbox_text(changes, changes.size()));
    write(small + "/.git/kivo/release-inbox-v1.json", inbox_text(changes, static_cast<size_t>(small_items)));
    std::printf("release scale fixture: %d and %d queued changes (%zu KB inbox), made in %.1f s\n", small_items,
                large_items, read(large + "/.git/kivo/release-inbox-v1.json").size() / 1024,
                std::chrono::duration<double>(bench::Clock::now() - start).count());
    std::fflush(stdout);
    bench_growth(small, static_cast<size_t>(small_items), large, static_cast<size_t>(large_items));
    bench_read_file_during_plan(large, static_cast<size_t>(large_items));
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
