#include <gtest/gtest.h>

#include "release/commands.h"
#include "release/inbox.h"
#include "repo.h"

using namespace release_test;

namespace {

struct Commands {
    lib::CommandRegistry registry;
    release::ReleaseRunRegistry runs;
    Commands() { release::register_commands(registry, runs); }
    lib::Answer call(const std::string& name, const lib::Json& args) const {
        const lib::Command* c = registry.find(name);
        if (!c) return base::error("unregistered");
        EXPECT_EQ(c->runs_on, lib::RunsOn::pool);
        return c->handler(lib::Args(name, args));
    }
};

}  // namespace

TEST(ReleaseCommands, PlanCommandsAreRegisteredAndRunsStayForLater) {
    Commands c;
    for (auto name : {"release_ship_snapshot", "release_ship_plan", "release_set_disposition"})
        EXPECT_TRUE(c.registry.find(name)) << name;
    for (auto name : {"release_start_check", "release_start_ship", "release_resume_ship", "release_latest_run",
                      "release_run_status"})
        EXPECT_FALSE(c.registry.find(name)) << name;
}

TEST(ReleaseCommands, SnapshotPlanAndDisposition) {
    Commands c;
    TempDir tmp;
    ProjectRepo repo(tmp / "p");
    std::filesystem::create_directories(tmp / "plain");

    auto snap = c.call("release_ship_snapshot", {{"root", repo / "scripts"}});
    ASSERT_TRUE(snap) << snap.error();
    EXPECT_EQ(snap->at("root"), repo.path());
    auto plain = c.call("release_ship_snapshot", {{"root", tmp / "plain"}});
    EXPECT_EQ(plain->at("root"), tmp / "plain");
    EXPECT_EQ(plain->at("snapshot").get<std::string>().rfind("unsupported-", 0), 0u);
    EXPECT_EQ(c.call("release_ship_snapshot", {{"root", tmp / "nowhere"}}).error(), "missing-project-root");

    auto plan = c.call("release_ship_plan", {{"root", repo.path()}});
    ASSERT_TRUE(plan) << plan.error();
    EXPECT_EQ(plan->at("status"), "empty");
    EXPECT_EQ(plan->at("snapshot"), snap->at("snapshot"));
    EXPECT_EQ(plan->size(), 18u);

    repo.git({"checkout", "-q", "-b", "f1", "v1.2.0"});
    std::string one = repo.commit_file("a.txt", "a\n", "one");
    repo.git({"checkout", "-q", "main"});
    const std::string identity = "APP-1@" + one;
    write_file(repo / ".git/kivo/release-inbox-v1.json",
               lib::Json{{"schemaVersion", 1},
                         {"projectFingerprint", std::string(64, 'a')},
                         {"items", {{{"identity", identity}, {"ticket", "APP-1"}, {"commit", one},
                                     {"category", "added"}, {"semver", "minor"}, {"productDelta", "One."},
                                     {"proof", {{{"command", "npm test"}, {"result", "passed"}}}},
                                     {"dependencies", lib::Json::array()}, {"changedPaths", {"a.txt"}},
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
    EXPECT_THROW(c.call("release_ship_plan", lib::Json::object()), lib::ArgumentError);
}
