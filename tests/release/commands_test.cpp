/*
 * Runs the release commands the way a caller does: a name is looked up in a registry, then the
 * handler found is called directly on the test's own thread against temporary projects. One test
 * only compares the thread each command is registered for. The other is a sequence over a single
 * repository in which order matters: the first snapshot is compared with the plan, and an inbox
 * file written midway turns the plan from empty to ready, until a deferral empties it again.
 */
#include <gtest/gtest.h>

#include "release/commands.h"
#include "release/inbox.h"
#include "repo.h"

using namespace release_test;

namespace {

struct Commands {
    command::CommandRegistry registry;
    release::ReleaseRunRegistry runs;
    Commands() { release::register_commands(registry, runs); }
    command::Answer call(const std::string& name, const command::Json& args) const {
        // An unknown name becomes an error answer, so a null command is not dereferenced. A
        // command meant for the worker or main thread fails the test through EXPECT, but its
        // handler still runs.
        const command::Command* c = registry.find(name);
        if (!c) return base::error("unregistered");
        EXPECT_TRUE(c->runs_on == command::RunsOn::pool || c->runs_on == command::RunsOn::git) << name;
        return c->handler(command::Args(name, args));
    }
};

}  // namespace

TEST(ReleaseCommands, PlanAndRunCommandsAreRegisteredOnTheirThreads) {
    Commands c;
    struct Case {
        const char* name;
        command::RunsOn runs_on;
    };
    for (auto k : {Case{"release_ship_snapshot", command::RunsOn::pool}, Case{"release_ship_plan", command::RunsOn::git},
                   Case{"release_set_disposition", command::RunsOn::git}, Case{"release_start_check", command::RunsOn::git},
                   Case{"release_start_ship", command::RunsOn::git}, Case{"release_resume_ship", command::RunsOn::worker},
                   Case{"release_latest_run", command::RunsOn::pool}, Case{"release_run_status", command::RunsOn::main}}) {
        SCOPED_TRACE(k.name);
        const command::Command* command = c.registry.find(k.name);
        ASSERT_TRUE(command);
        EXPECT_EQ(command->runs_on, k.runs_on);
    }
}

TEST(ReleaseCommands, SnapshotPlanAndDisposition) {
    Commands c;
    TempDir tmp;
    ProjectRepo repo(tmp / "p");
    std::filesystem::create_directories(tmp / "plain");

    // A root below the top of the repository is resolved upwards: scripts gives the repository's
    // own path.
    auto snap = c.call("release_ship_snapshot", {{"root", repo / "scripts"}});
    ASSERT_TRUE(snap) << snap.error();
    EXPECT_EQ(snap->at("root"), repo.path());
    // A folder that is not a repository still gets an answer. With position 0, rfind matches at
    // the start only, so this checks the prefix.
    auto plain = c.call("release_ship_snapshot", {{"root", tmp / "plain"}});
    EXPECT_EQ(plain->at("root"), tmp / "plain");
    EXPECT_EQ(plain->at("snapshot").get<std::string>().rfind("unsupported-", 0), 0u);
    EXPECT_EQ(c.call("release_ship_snapshot", {{"root", tmp / "nowhere"}}).error(), "missing-project-root");

    auto plan = c.call("release_ship_plan", {{"root", repo.path()}});
    ASSERT_TRUE(plan) << plan.error();
    EXPECT_EQ(plan->at("status"), "empty");
    EXPECT_EQ(plan->at("snapshot"), snap->at("snapshot"));
    // Pins the number of top-level fields, so adding or dropping one fails here.
    EXPECT_EQ(plan->size(), 18u);

    // The commit is made on a branch cut from the tag, so main does not contain it when the plan
    // is read.
    repo.git({"checkout", "-q", "-b", "f1", "v1.2.0"});
    std::string one = repo.commit_file("a.txt", "a\n", "one");
    repo.git({"checkout", "-q", "main"});
    const std::string identity = "APP-1@" + one;
    write_file(repo / ".git/kivo/release-inbox-v1.json",
               command::Json{{"schemaVersion", 1},
                         {"projectFingerprint", std::string(64, 'a')},
                         {"items", {{{"identity", identity}, {"ticket", "APP-1"}, {"commit", one},
                                     {"category", "added"}, {"semver", "minor"}, {"productDelta", "One."},
                                     {"proof", {{{"command", "npm test"}, {"result", "passed"}}}},
                                     {"dependencies", command::Json::array()}, {"changedPaths", {"a.txt"}},
                                     {"disposition", "active"}}}}}
                   .dump());
    EXPECT_EQ(c.call("release_ship_plan", {{"root", repo.path()}})->at("status"), "ready");
    auto refused = c.call("release_set_disposition", {{"root", repo.path()}, {"identity", identity}, {"disposition", "later"}});
    EXPECT_EQ(refused.error(), "invalid-disposition");
    auto deferred = c.call("release_set_disposition", {{"root", repo.path()}, {"identity", identity}, {"disposition", "deferred"}});
    ASSERT_TRUE(deferred) << deferred.error();
    EXPECT_EQ(deferred->at("status"), "empty");
    EXPECT_EQ(deferred->at("deferredCount"), 1);
    EXPECT_EQ(deferred->at("deferredItems")[0]["identity"], identity);
    // A missing argument throws, unlike a bad value, which comes back as an error answer.
    EXPECT_THROW(c.call("release_ship_plan", command::Json::object()), command::ArgumentError);
}
