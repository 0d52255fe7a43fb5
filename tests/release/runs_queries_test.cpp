// The run table and the run commands: status answers from memory first, the latest run closes
// interrupted records of an earlier process (and never a live one of this process), concurrent
// starts share one run, and a poisoned table refuses every use.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <future>

#include "release/commands.h"
#include "release/runs/progress.h"
#include "release/runs/start.h"
#include "runs_project.h"

using namespace release;
using namespace release_test;

namespace {

struct Commands {
    RunsProject project;
    ReleaseRunRegistry runs{project.settings()};
    command::CommandRegistry registry;
    Commands() { register_commands(registry, runs); }
    command::Answer call(const std::string& name, const Json& args) const {
        return registry.find(name)->handler(command::Args(name, args));
    }
    std::string root() const { return project.root; }
};

ReleaseRunStatus record(const std::string& id, const std::string& root, const std::string& snapshot,
                        const std::string& status, uint64_t at) {
    ReleaseRunStatus r;
    r.run_id = id;
    r.root = root;
    r.snapshot = snapshot;
    r.version = "1.2.1";
    r.status = status;
    r.phase = "Checking the release";
    r.log = "earlier output";
    r.updated_at = at;
    r.kind = id.rfind("ship-", 0) == 0 ? "ship" : "check";
    r.stage = r.kind == "ship" ? "validating" : "checking";
    r.step = "checks";
    return r;
}

const std::string kCheck = "check-00000000000000a1";
const std::string kShip = "ship-00000000000000b2";

}  // namespace

TEST(ReleaseRunQueries, StatusAnswersFromTheTableFirst) {
    Commands c;
    GitContext context = *git_context(c.root());
    ReleaseRunStatus r = record(kCheck, c.root(), "s1", "checking", 5);
    ASSERT_TRUE(write_run_status(context, r));

    // From disk while the table does not know the run.
    auto disk = c.call("release_run_status", {{"root", c.root()}, {"runId", kCheck}});
    ASSERT_TRUE(disk) << disk.error();
    EXPECT_EQ(disk->dump(), compact(to_json(r)));

    // From memory once it is there, even with the file gone and another root given.
    r.phase = "in memory";
    ASSERT_TRUE(c.runs.locked([&](RunTable& t) { t.emplace(kCheck, r); }));
    std::filesystem::remove(c.project.record_file(kCheck));
    auto memory = c.call("release_run_status", {{"root", "/nowhere"}, {"runId", kCheck}});
    ASSERT_TRUE(memory) << memory.error();
    EXPECT_EQ(memory->at("phase"), "in memory");

    struct Case {
        std::string name, root, id, error;
    };
    for (const auto& k : std::vector<Case>{
             {"malformed id, no disk work", "/nowhere", "check-abc", "invalid-release-run"},
             {"no record", c.root(), "check-00000000000000ff", "missing-release-run"},
             {"not a project", "/nowhere", "check-00000000000000ff", "missing-project-root"}}) {
        SCOPED_TRACE(k.name);
        auto a = c.call("release_run_status", {{"root", k.root}, {"runId", k.id}});
        EXPECT_EQ(a.ok() ? "ok" : a.error(), k.error);
    }
}

TEST(ReleaseRunQueries, LatestRunClosesInterruptedRecordsOfAnEarlierProcess) {
    Commands c;
    GitContext context = *git_context(c.root());
    EXPECT_EQ(c.call("release_latest_run", {{"root", c.root()}, {"snapshot", "s1"}})->dump(), "null");

    ReleaseRunStatus stale = record(kCheck, c.root(), "s1", "checking", 5);
    ReleaseRunStatus older = record("check-00000000000000a2", c.root(), "s1", "succeeded", 4);
    ReleaseRunStatus other = record("check-00000000000000a3", c.root(), "s2", "checking", 9);
    ReleaseRunStatus ship = record(kShip, c.root(), "s3", "shipping", 9);
    for (const auto* r : {&stale, &older, &other, &ship}) ASSERT_TRUE(write_run_status(context, *r));
    const std::string older_file = read_file(c.project.record_file(older.run_id));

    uint64_t before = now_millis();
    auto latest = c.call("release_latest_run", {{"root", c.root()}, {"snapshot", "s1"}});
    ASSERT_TRUE(latest) << latest.error();
    EXPECT_EQ(latest->at("runId"), kCheck);
    EXPECT_EQ(latest->at("status"), "failed");
    EXPECT_EQ(latest->at("phase"), "The previous release check needs attention.");
    EXPECT_EQ(latest->at("error"), "The previous release check needs attention.");
    EXPECT_GE(latest->at("updatedAt").get<uint64_t>(), before);
    EXPECT_EQ(latest->at("log"), "earlier output");
    EXPECT_EQ(latest->at("step"), "checks");
    // The file says the same; finished records and other snapshots are left as they were.
    EXPECT_EQ((*read_run_status(context, kCheck))->status, "failed");
    EXPECT_EQ(read_file(c.project.record_file(older.run_id)), older_file);
    EXPECT_EQ((*read_run_status(context, other.run_id))->status, "checking");

    auto shipped = c.call("release_latest_run", {{"root", c.root()}, {"snapshot", "s3"}});
    EXPECT_EQ(shipped->at("phase"), "The previous release needs attention.");

    // A broken record is passed over: the query still answers from the others.
    write_file(c.project.record_file("check-00000000000000a4"), "{");
    auto despite = c.call("release_latest_run", {{"root", c.root()}, {"snapshot", "s1"}});
    ASSERT_TRUE(despite) << despite.error();
    EXPECT_EQ(despite->at("runId"), kCheck);
}

// Records that say nothing trustworthy about this project (unreadable ones, and those written
// under another root, as a moved project folder leaves all of its records) are skipped and
// counted, and the queries answer from the good ones; after the move itself the panel still
// finds its last release, proved by the tag.
TEST(ReleaseRunQueries, RecordsOfAnotherRootOrUnreadableAreSkipped) {
    Commands c;
    GitContext context = *git_context(c.root());
    const std::string commit = c.project.head();  // tagged demo-v1.2.0
    auto shipped = [&](const std::string& id, const std::string& root, uint64_t at, const std::string& released) {
        ReleaseRunStatus r = record(id, root, "s1", "shipped", at);
        r.version = "1.2.0";
        r.stage = "complete";
        r.release_commit = released;
        r.released_at = at;
        ReleaseNote n;
        n.identity = "FIX-1@" + released;
        n.product_delta = "shipped at " + std::to_string(at);
        r.notes = {n};
        return r;
    };
    ASSERT_TRUE(write_run_status(context, shipped("ship-00000000000000c1", c.root(), 10, commit)));
    // Newer, but copied from another project: its commit is not this repository's 1.2.0.
    ASSERT_TRUE(write_run_status(context, shipped("ship-00000000000000c2", "/elsewhere", 90, std::string(40, 'e'))));
    ASSERT_TRUE(write_run_status(context, record("check-00000000000000c3", "/elsewhere", "s1", "succeeded", 80)));
    struct Bad {
        std::string name, id, text;
    };
    for (const auto& b : std::vector<Bad>{{"not JSON", "ship-00000000000000c4", "{"},
                                          {"stored under another id", "check-00000000000000c5",
                                           encode_run_file(record("check-00000000000000c6", c.root(), "s1", "succeeded", 70))}})
        write_file(c.project.record_file(b.id), b.text);
    const std::string fifo = c.project.record_file("check-00000000000000c7");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // not a regular file: unsafe, never opened

    testing::internal::CaptureStderr();
    auto latest = c.call("release_latest_run", {{"root", c.root()}, {"snapshot", "s1"}});
    std::string said = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(latest) << latest.error();
    EXPECT_EQ(latest->at("runId"), "ship-00000000000000c1");
    EXPECT_NE(said.find("release_latest_run skipped 3 unreadable run record(s) and 2 of another project folder"),
              std::string::npos)
        << said;

    auto plan = c.project.plan();
    ASSERT_TRUE(plan.last_release);
    EXPECT_EQ(plan.last_release->released_at, 10u);

    // The project folder moves: every record now names the old root.
    const std::string moved = c.project.tmp / "moved";
    std::filesystem::rename(c.root(), moved);
    auto after = c.call("release_latest_run", {{"root", moved}, {"snapshot", "s1"}});
    ASSERT_TRUE(after) << after.error();
    EXPECT_EQ(after->dump(), "null");
    auto again = inspect_project(moved);
    ASSERT_TRUE(again) << again.error();
    ASSERT_TRUE(again->last_release);
    EXPECT_EQ(again->last_release->version, "1.2.0");
    EXPECT_EQ(again->last_release->release_commit, commit);
}

TEST(ReleaseRunQueries, LatestRunDecidesByTimeAmongEveryRecord) {
    Commands c;
    GitContext context = *git_context(c.root());
    // More than a hundred entries: the newest is found wherever the listing puts it.
    for (int i = 0; i < 150; ++i) {
        char id[32];
        std::snprintf(id, sizeof id, "check-%016x", i + 1);
        ASSERT_TRUE(write_run_status(context, record(id, c.root(), "s1", "failed", 1000 + (i == 77 ? 500 : i))));
    }
    auto latest = c.call("release_latest_run", {{"root", c.root()}, {"snapshot", "s1"}});
    ASSERT_TRUE(latest) << latest.error();
    EXPECT_EQ(latest->at("runId"), "check-000000000000004e");
}

TEST(ReleaseRunQueries, ALiveRunOfThisProcessIsNeverClosed) {
    Commands c;
    GitContext context = *git_context(c.root());
    ReleaseRunStatus live = record(kShip, c.root(), "s1", "shipping", 5);
    ASSERT_TRUE(write_run_status(context, live));
    ASSERT_TRUE(c.runs.locked([&](RunTable& t) { t.emplace(kShip, live); }));
    const std::string file = read_file(c.project.record_file(kShip));

    auto latest = c.call("release_latest_run", {{"root", c.root()}, {"snapshot", "s1"}});
    ASSERT_TRUE(latest) << latest.error();
    EXPECT_EQ(latest->at("status"), "shipping");
    EXPECT_EQ(read_file(c.project.record_file(kShip)), file);
    // Nor is it resumed a second time beside itself.
    EXPECT_EQ(release_resume_ship(c.runs, c.root(), kShip).error(), "release-already-running");
}

TEST(ReleaseRunQueries, TwoIdenticalStartsShareOneRun) {
    Commands c;
    c.project.mode("check-mode", "wait");
    ReleaseShipPlan plan = c.project.plan();
    const Json args{{"root", c.root()}, {"snapshot", plan.snapshot}, {"version", "1.2.1"}};
    auto first = std::async(std::launch::async, [&] { return c.call("release_start_check", args); });
    auto second = std::async(std::launch::async, [&] { return c.call("release_start_check", args); });
    auto a = first.get();
    auto b = second.get();
    ASSERT_TRUE(a && b) << (a ? b.error() : a.error());
    EXPECT_EQ(a->at("runId"), b->at("runId"));
    const std::string id = a->at("runId");

    // While it checks, a ship of the project may not start.
    auto ship = c.call("release_start_ship", args);
    EXPECT_EQ(ship.ok() ? "started" : ship.error(), "release-already-running");
    write_file(c.root() + "/deps/go", "");
    ReleaseRunStatus done = wait_for_end(c.runs, c.root(), id);
    EXPECT_EQ(done.status, "succeeded") << done.log;
    EXPECT_EQ(read_file(c.root() + "/deps/checks"), "check\n");
}

TEST(ReleaseRunQueries, AnInterruptedRecordMetByAStartIsClosedNotAnswered) {
    Commands c;
    ReleaseShipPlan plan = c.project.plan();
    GitContext context = *git_context(c.root());
    const std::string id = run_id("check", run_fingerprint(c.root(), plan.snapshot, "1.2.1"));
    ASSERT_TRUE(write_run_status(context, record(id, c.root(), plan.snapshot, "checking", 5)));

    auto started = release_start_check(c.runs, c.root(), plan.snapshot, "1.2.1");
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(started->run_id, id);  // nothing was left behind, so the id is taken over
    EXPECT_EQ(started->phase, "Preparing a safe preview");
    EXPECT_EQ(wait_for_end(c.runs, c.root(), id).status, "succeeded");
}

TEST(ReleaseRunQueries, APoisonedTableRefusesEveryUse) {
    Commands c;
    ReleaseRunStatus r = record(kCheck, c.root(), "s1", "checking", 5);
    ASSERT_TRUE(c.runs.locked([&](RunTable& t) { t.emplace(kCheck, r); }));
    EXPECT_THROW((void)c.runs.locked([](RunTable&) -> int { throw std::runtime_error("writer died"); }),
                 std::runtime_error);
    EXPECT_EQ(c.call("release_run_status", {{"root", c.root()}, {"runId", kCheck}}).error(), "release-run-lock");
    ReleaseShipPlan plan = c.project.plan();
    EXPECT_EQ(release_start_check(c.runs, c.root(), plan.snapshot, "1.2.1").error(), "release-run-lock");
    // Progress of a run then changes nothing, and writes nothing.
    RunRef run{c.runs, *git_context(c.root()), kCheck};
    update_run_phase(run, "changed");
    EXPECT_FALSE(exists(c.project.record_file(kCheck)));
}

// The app that ran a ship is gone: its "shipping" record is repaired whatever its snapshot (its
// promotion moved the project's snapshot on), and answered while the project stands at its
// release commit. An interrupted run's staging worktree goes with the repair unless a resume
// needs it; a check of another snapshot is left as it was.
TEST(ReleaseRunQueries, AShipOfAnAppThatIsGoneIsRepairedWhateverItsSnapshot) {
    Commands c;
    GitContext context = *git_context(c.root());
    const std::string head = c.project.head();
    auto staged = [&](const ReleaseRunStatus& r) {
        c.project.git({"worktree", "add", "-q", "--detach", c.project.worktree(r.run_id), head});
        EXPECT_TRUE(write_run_status(context, r));
    };
    ReleaseRunStatus installing = record(kShip, c.root(), "before-promotion", "shipping", 5);
    installing.stage = "installing";
    installing.release_commit = head;
    ReleaseRunStatus verifying = record("ship-00000000000000b3", c.root(), "other", "shipping", 6);
    ReleaseRunStatus checking = record(kCheck, c.root(), "s1", "checking", 7);
    ReleaseRunStatus elsewhere = record("check-00000000000000a5", c.root(), "s2", "checking", 8);
    for (const auto* r : {&installing, &verifying, &checking}) staged(*r);
    ASSERT_TRUE(write_run_status(context, elsewhere));

    auto latest = c.call("release_latest_run", {{"root", c.root()}, {"snapshot", "after-promotion"}});
    ASSERT_TRUE(latest) << latest.error();
    EXPECT_EQ(latest->at("runId"), kShip);
    EXPECT_EQ(latest->at("status"), "failed");
    EXPECT_EQ(latest->at("error"), "The previous release needs attention.");
    EXPECT_EQ(latest->at("stage"), "installing");
    EXPECT_TRUE(exists(c.project.worktree(kShip)));  // the resume finishes it from there
    EXPECT_EQ((*read_run_status(context, verifying.run_id))->status, "failed");
    EXPECT_FALSE(exists(c.project.worktree(verifying.run_id)));
    EXPECT_EQ((*read_run_status(context, kCheck))->status, "checking");
    EXPECT_EQ((*read_run_status(context, elsewhere.run_id))->status, "checking");

    auto check = c.call("release_latest_run", {{"root", c.root()}, {"snapshot", "s1"}});
    ASSERT_TRUE(check) << check.error();
    EXPECT_EQ(check->at("runId"), kCheck);
    EXPECT_EQ(check->at("error"), "The previous release check needs attention.");
    EXPECT_FALSE(exists(c.project.worktree(kCheck)));
    EXPECT_EQ(c.project.git({"worktree", "list", "--porcelain"}).find(kCheck), std::string::npos);
    EXPECT_EQ((*read_run_status(context, elsewhere.run_id))->status, "checking");
}
