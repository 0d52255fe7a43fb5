// Many plans of one project at once, as a page with several cards (or one reloading while a plan
// runs) asks for them: straight from many threads, and through the dispatcher's pool. Every plan
// must be the one computed alone; the sanitizer builds run this to catch what the answers hide.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "command/dispatch.h"
#include "release/commands.h"
#include "release/plan.h"
#include "release/plan_flights.h"
#include "repo.h"

using namespace release;
using namespace release_test;

namespace {

constexpr int kThreads = 12;

// The fixture project at v1.2.0 with an inbox that takes every planning path: independent and
// dependent changes, an adjustment group with note parts, a deferred and an excluded change, and
// two changes that touch the same file (a path conflict).
struct BusyProject {
    TempDir tmp;
    ProjectRepo repo{tmp / "p"};

    BusyProject() {
        Json items = Json::array();
        auto add = [&](const std::string& ticket, const std::string& commit, std::vector<std::string> deps,
                       std::string disposition, Json extra = Json::object()) {
            Json item{{"identity", ticket + "@" + commit},
                      {"ticket", ticket},
                      {"commit", commit},
                      {"category", "added"},
                      {"semver", ticket == "MIN-1" ? "minor" : "patch"},
                      {"productDelta", ticket + " change"},
                      {"proof", Json::array({Json{{"command", "npm test"}, {"result", "passed"}}})},
                      {"dependencies", deps},
                      {"changedPaths", Json::array({"src/" + ticket})},
                      {"disposition", disposition}};
            for (auto& [k, v] : extra.items()) item[k] = v;
            items.push_back(item);
            return ticket + "@" + commit;
        };
        std::vector<std::string> ids;
        for (int i = 0; i < 6; ++i) {
            std::string t = "CHG-" + std::to_string(i);
            ids.push_back(add(t, branch("b" + std::to_string(i), "src/" + t, t + "\n"), {}, "active"));
        }
        // A chain: DEP-1 on top of CHG-0's commit, depending on it.
        std::string on_top = branch("dep", "src/DEP-1", "dep\n", "b0");
        add("DEP-1", on_top, {ids[0]}, "active");
        // An adjustment of CHG-1 with note parts.
        std::string adj = branch("adj", "src/ADJ-1", "adj\n", "b1");
        add("ADJ-1", adj, {ids[1]}, "active",
            Json{{"adjusts", ids[1]},
                 {"noteSummary", "Adjusted change"},
                 {"noteParts", Json::array({Json{{"key", "ui"}, {"category", "changed"}, {"productDelta", "UI"}},
                                            Json{{"key", "api"}, {"category", "fixed"}, {"productDelta", "API"}}})}});
        add("MIN-1", branch("min", "src/MIN-1", "min\n"), {}, "active");
        add("DEF-1", branch("def", "src/DEF-1", "def\n"), {}, "deferred");
        add("EXC-1", branch("exc", "src/EXC-1", "exc\n"), {}, "excluded");
        // Two changes writing different text to one file: the probe reports their conflict.
        add("ZZA-1", branch("za", "shared.txt", "one\n"), {}, "active");
        add("ZZB-1", branch("zb", "shared.txt", "two\n"), {}, "active");
        Json doc{{"schemaVersion", 1}, {"projectFingerprint", std::string(64, 'a')}, {"items", items}};
        write_file(repo / ".git/kivo/release-inbox-v1.json", doc.dump(2));
    }

    std::string branch(const std::string& name, const std::string& file, const std::string& text,
                       const std::string& from = "v1.2.0") {
        repo.git({"checkout", "-q", "-b", name, from});
        std::string c = repo.commit_file(file, text, name);
        repo.git({"checkout", "-q", "main"});
        return c;
    }

    std::string plan_text() const {
        auto plan = inspect_project(repo.path());
        if (!plan) return "error: " + plan.error();
        return compact(to_json(*plan));
    }
};

// Runs `work(i)` on `n` threads released together, so that they overlap as much as they can.
void at_once(int n, const std::function<void(int)>& work) {
    std::mutex m;
    std::condition_variable cv;
    bool go = false;
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i)
        threads.emplace_back([&, i] {
            {
                std::unique_lock l(m);
                cv.wait(l, [&] { return go; });
            }
            work(i);
        });
    {
        std::lock_guard l(m);
        go = true;
    }
    cv.notify_all();
    for (auto& t : threads) t.join();
}

}  // namespace

TEST(ReleasePlanConcurrency, ManyThreadsPlanOneProjectAndAgree) {
    BusyProject p;
    const std::string alone = p.plan_text();
    ASSERT_NE(alone.rfind("error", 0), 0u) << alone;
    // The plan is blocked by the path conflict and carries every kind of record.
    auto parsed = Json::parse(alone);
    ASSERT_EQ(parsed["status"], "blocked") << alone;
    ASSERT_EQ(parsed["attention"]["code"], "path-conflict") << alone;
    ASSERT_EQ(parsed["deferredCount"], 1);
    ASSERT_EQ(parsed["excludedCount"], 1);

    std::vector<std::string> got(kThreads);
    for (int round = 0; round < 3; ++round) {
        at_once(kThreads, [&](int i) { got[static_cast<size_t>(i)] = p.plan_text(); });
        for (int i = 0; i < kThreads; ++i) EXPECT_EQ(got[static_cast<size_t>(i)], alone) << "thread " << i;
    }
}

TEST(ReleasePlanConcurrency, ThroughTheDispatcherPoolWithSnapshotsAndDispositions) {
    BusyProject p;
    const std::string alone = p.plan_text();
    command::CommandRegistry registry;
    ReleaseRunRegistry runs;
    register_commands(registry, runs);
    command::Runtime runtime(8, 2);
    command::Dispatcher dispatcher(registry, runtime, {});

    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<std::string, base::Result<std::string>>> answers;
    auto call = [&](const std::string& name, command::Json args) {
        bool known = dispatcher.dispatch(name, std::move(args), [&, name](base::Result<std::string> r) {
            std::lock_guard l(m);
            answers.emplace_back(name, std::move(r));
            cv.notify_all();
        });
        ASSERT_TRUE(known) << name;
    };
    // Three bursts, as a page reloading during its plans sends them; a disposition change in
    // the middle one rewrites the inbox under the plans' feet and is taken back after.
    const command::Json root{{"root", p.repo.path()}};
    size_t expected = 0;
    for (int burst = 0; burst < 3; ++burst) {
        for (int i = 0; i < 16; ++i) call(i % 4 == 3 ? "release_ship_snapshot" : "release_ship_plan", root);
        expected += 16;
        if (burst == 1) {
            std::string def = Json::parse(alone)["deferredItems"][0]["identity"];
            call("release_set_disposition", {{"root", p.repo.path()}, {"identity", def}, {"disposition", "deferred"}});
            ++expected;
        }
    }
    std::unique_lock l(m);
    ASSERT_TRUE(cv.wait_for(l, std::chrono::minutes(4), [&] { return answers.size() == expected; }));
    std::string snapshot = Json::parse(alone)["snapshot"];
    for (const auto& [name, answer] : answers) {
        ASSERT_TRUE(answer) << name << ": " << answer.error();
        command::Json j = command::Json::parse(*answer);
        if (name == "release_ship_snapshot") {
            EXPECT_EQ(j["root"], p.repo.path());
        } else if (name == "release_ship_plan") {
            // A plan read while the rewrite replaced the inbox may carry the new snapshot; what
            // it plans is the same, since the disposition written is the one already there.
            j["snapshot"] = snapshot;
            EXPECT_EQ(compact(j), alone);
        } else {
            EXPECT_EQ(j["status"], "blocked");
        }
    }
}

TEST(ReleasePlanConcurrency, RequestsDuringAPlanShareItsAnswer) {
    TempDir tmp;
    Repo repo(tmp / "p");
    std::filesystem::create_directories(repo / "sub");
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, release = false;
    std::atomic<int> computed{0};
    PlanFlights flights([&](const std::string& root) -> base::Result<ReleaseShipPlan> {
        std::unique_lock l(m);
        entered = true;
        cv.notify_all();
        cv.wait(l, [&] { return release; });
        ReleaseShipPlan plan;
        plan.root = root;
        plan.status = "plan " + std::to_string(++computed);
        return plan;
    });
    EXPECT_EQ(plan_key(repo / "sub"), repo.path());
    EXPECT_EQ(plan_key(tmp / "nowhere"), tmp / "nowhere");

    std::vector<std::string> got(8);
    std::vector<std::thread> threads;
    threads.emplace_back([&] { got[0] = flights.plan(repo.path())->status; });
    {
        std::unique_lock l(m);
        ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(30), [&] { return entered; }));
    }
    // The others come while the first computes, one of them through a subfolder.
    for (size_t i = 1; i < 8; ++i)
        threads.emplace_back([&, i] { got[i] = flights.plan(i == 4 ? repo / "sub" : repo.path())->status; });
    for (int spin = 0; flights.waiting() < 7 && spin < 30000; ++spin)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(flights.waiting(), 7u);
    {
        std::lock_guard l(m);
        release = true;
    }
    cv.notify_all();
    for (auto& t : threads) t.join();
    for (const auto& g : got) EXPECT_EQ(g, "plan 1");
    EXPECT_EQ(flights.started(), 1u);
    // A request after the plan landed computes anew.
    EXPECT_EQ(flights.plan(repo.path())->status, "plan 2");
    EXPECT_EQ(flights.started(), 2u);
}
