// Release checks end to end on a real repository: the start command, the staging worktree with
// its linked folder, the project's check script and the record it leaves.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include "release/runs/start.h"
#include "release/text.h"
#include "runs_project.h"

using namespace release;
using namespace release_test;

namespace {

struct Check : RunFixture {
    base::Result<ReleaseRunStatus> start() {
        return release_start_check(runs, project.root, plan.snapshot, plan.proposed_version.value_or(""));
    }
    ReleaseRunStatus run() {
        auto first = start();
        if (!first) throw std::runtime_error("start: " + first.error());
        return wait_for_end(runs, project.root, first->run_id);
    }
    ReleaseRunStatus on_disk(const std::string& id) {
        auto record = read_run_status(*git_context(project.root), id);
        if (!record || !*record) throw std::runtime_error("no record for " + id);
        return **record;
    }
};

// The check of `project` with its check command replaced by `command` (JSON text) and committed,
// the tools looked up as `settings` say; run to its end.
ReleaseRunStatus check_with_command(RunsProject& project, const std::string& command, const RunSettings& settings) {
    release::Json doc = release::Json::parse(read_file(project.root + "/kivo.release.json"));
    doc["commands"]["dryRun"] = release::Json::parse(command);
    write_file(project.root + "/kivo.release.json", doc.dump(2));
    project.commit("change the check");
    ReleaseRunRegistry runs(settings);
    ReleaseShipPlan plan = project.plan();
    if (plan.status != "ready") throw std::runtime_error("plan " + plan.status + ": " + (plan.attention ? plan.attention->message : ""));
    auto first = release_start_check(runs, project.root, plan.snapshot, *plan.proposed_version);
    if (!first) throw std::runtime_error("start: " + first.error());
    return wait_for_end(runs, project.root, first->run_id);
}

}  // namespace

TEST(ReleaseCheck, PassesInAStagingWorktreeAndRemovesIt) {
    Check c;
    ASSERT_EQ(c.plan.status, "ready");
    auto first = c.start();
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->status, "checking");
    EXPECT_EQ(first->stage, "checking");
    EXPECT_EQ(first->phase, "Preparing a safe preview");
    EXPECT_EQ(first->kind, "check");
    EXPECT_EQ(first->version, "1.2.1");
    EXPECT_EQ(first->run_id, run_id("check", run_fingerprint(c.project.root, c.plan.snapshot, "1.2.1")));
    EXPECT_TRUE(first->notes.empty());

    ReleaseRunStatus done = wait_for_end(c.runs, c.project.root, first->run_id);
    EXPECT_EQ(done.status, "succeeded") << done.log;
    EXPECT_EQ(done.phase, "Release check passed");
    EXPECT_FALSE(done.error);
    EXPECT_EQ(done.step, "preview-build");
    // The command saw its mode and the stacked head, and wrote through the linked folder.
    std::string stacked = c.project.commits[0];  // the only change fast-forwards the preview
    EXPECT_NE(done.log.find("mode=staging-check head=" + stacked), std::string::npos) << done.log;
    EXPECT_EQ(read_file(c.project.root + "/deps/checks"), "check\n");
    EXPECT_FALSE(exists(c.project.worktree(done.run_id)));
    EXPECT_EQ(c.project.git({"worktree", "list", "--porcelain"}).find(".worktree"), std::string::npos);
    // Memory and disk agree once the run has ended; the project itself is untouched.
    EXPECT_EQ(compact(to_json(c.on_disk(done.run_id))), compact(to_json(done)));
    EXPECT_EQ(c.project.head(), c.plan.contract->head);
    EXPECT_EQ(c.project.git({"--no-optional-locks", "status", "--porcelain"}), "");  // keeps the index, so the snapshot

    // The same request again answers the finished run and runs nothing.
    auto again = c.start();
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->run_id, done.run_id);
    EXPECT_EQ(again->status, "succeeded");
    EXPECT_EQ(read_file(c.project.root + "/deps/checks"), "check\n");

    // After a restart (a fresh table) the succeeded record is found through the id choice.
    ReleaseRunRegistry restarted(c.project.settings());
    auto found = release_start_check(restarted, c.project.root, c.plan.snapshot, "1.2.1");
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->status, "succeeded");
    EXPECT_EQ(read_file(c.project.root + "/deps/checks"), "check\n");
}

TEST(ReleaseCheck, FloodOfLinesAndBytesThatAreNotUtf8) {
    Check c;
    c.project.mode("check-mode", "flood");
    ReleaseRunStatus done = c.run();
    EXPECT_EQ(done.status, "succeeded") << done.phase;
    EXPECT_LE(done.log.size(), kRunLogLimit);
    EXPECT_GT(done.log.size(), kRunLogLimit - 100);
    EXPECT_TRUE(base::valid_utf8(done.log));
    // Reading went on past the bytes that are not UTF-8, on both streams.
    EXPECT_NE(done.log.find("not utf-8: \uFFFD\uFFFD"), std::string::npos);
    EXPECT_NE(done.log.find("stderr not utf-8: \uFFFD("), std::string::npos);
    EXPECT_NE(done.log.find("after the bad bytes"), std::string::npos);
    EXPECT_NE(done.log.find("line 10000 of the flood"), std::string::npos);
    EXPECT_EQ(done.log.find("line 1 of the flood\n"), std::string::npos);  // cut off the front
    // The last marker on standard output wins; the one on standard error moves nothing.
    EXPECT_EQ(done.step, "preview-build");
    ReleaseRunStatus disk = c.on_disk(done.run_id);
    EXPECT_EQ(disk.log, done.log);
}

TEST(ReleaseCheck, AFailingCommandLeavesNoWorktreeAndTheNextCheckTakesItsId) {
    Check c;
    c.project.mode("check-mode", "fail");
    write_file(c.project.root + "/deps/keep.txt", "the project's own\n");
    ReleaseRunStatus failed = c.run();
    EXPECT_EQ(failed.status, "failed");
    EXPECT_EQ(failed.phase, "The release check stopped before making a release.");
    EXPECT_EQ(failed.error, failed.phase);
    EXPECT_EQ(failed.failure, "Tests failed: 2 of 10");
    EXPECT_EQ(failed.failure_detail.substr(failed.failure_detail.rfind('\n') + 1), "\u2717 Tests failed: 2 of 10");
    EXPECT_EQ(failed.step, "worktree");
    // The worktree and git's note of it are gone; the linked folder of the project is not.
    EXPECT_FALSE(exists(c.project.worktree(failed.run_id)));
    EXPECT_EQ(c.project.git({"worktree", "list", "--porcelain"}).find(".worktree"), std::string::npos);
    EXPECT_EQ(read_file(c.project.root + "/deps/keep.txt"), "the project's own\n");

    c.project.mode("check-mode", "pass");
    ReleaseRunStatus retried = c.run();
    EXPECT_EQ(retried.run_id, failed.run_id);
    EXPECT_EQ(retried.status, "succeeded") << retried.log;

    // Something left where a failed run's worktree was blocks its id: the next takes "-02".
    ReleaseShipPlan plan = c.project.plan();
    const std::string id = run_id("check", run_fingerprint(c.project.root, plan.snapshot, "1.2.1"));
    ReleaseRunStatus left = failed;
    left.run_id = id;
    ASSERT_TRUE(write_run_status(*git_context(c.project.root), left));
    std::filesystem::create_directories(c.project.worktree(id));
    ReleaseRunRegistry later(c.project.settings());
    auto next = release_start_check(later, c.project.root, plan.snapshot, "1.2.1");
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(next->run_id, id + "-02");
    EXPECT_EQ(wait_for_end(later, c.project.root, next->run_id).status, "succeeded");
}

// The app killed while its check runs: the check's command and what it started end with it. At
// the next start the record reads as interrupted, its worktree is gone, and the same check runs
// again under the same id.
TEST(ReleaseCheck, ACheckEndsWithTheAppThatRanItAndRunsAgainAfterwards) {
    RunsProject project;
    project.mode("check-mode", "linger");
    ReleaseShipPlan plan = project.plan();
    pid_t app = ::fork();
    ASSERT_GE(app, 0);
    if (app == 0) {
        ReleaseRunRegistry runs(project.settings());
        auto started = release_start_check(runs, project.root, plan.snapshot, "1.2.1");
        if (!started) ::_exit(1);
        for (;;) ::pause();
    }
    auto pid_in = [&](const std::string& name) -> pid_t {
        for (int i = 0; i < 3000; ++i) {
            std::string text = exists(project.root + "/deps/" + name) ? read_file(project.root + "/deps/" + name) : "";
            if (!text.empty() && text.back() == '\n') return std::stoi(text);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return 0;
    };
    pid_t command = pid_in("check.pid"), started = pid_in("sleep.pid");
    ASSERT_GT(command, 0);
    ASSERT_GT(started, 0);
    ASSERT_EQ(::kill(app, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(app, &status, 0), app);
    EXPECT_TRUE(process_ends(command));
    EXPECT_TRUE(process_ends(started));

    const std::string id = run_id("check", run_fingerprint(project.root, plan.snapshot, "1.2.1"));
    EXPECT_TRUE(exists(project.worktree(id)));
    ReleaseRunRegistry runs(project.settings());
    auto latest = release_latest_run(runs, project.root, plan.snapshot);
    ASSERT_TRUE(latest && *latest) << (latest ? "none" : latest.error());
    EXPECT_EQ((*latest)->status, "failed");
    EXPECT_EQ((*latest)->error, "The previous release check needs attention.");
    EXPECT_FALSE(exists(project.worktree(id)));

    project.mode("check-mode", "pass");
    auto again = release_start_check(runs, project.root, plan.snapshot, "1.2.1");
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->run_id, id);
    ReleaseRunStatus done = wait_for_end(runs, project.root, id);
    EXPECT_EQ(done.status, "succeeded");
    EXPECT_EQ(read_file(project.root + "/deps/checks"), "check\ncheck\n") << done.log;
}

TEST(ReleaseCheck, FailuresBeforeTheCommandRuns) {
    struct Case {
        std::string name;
        std::string contract_change;  // applied to the contract's check command
        std::string phase;
        std::string log;
    };
    const std::vector<Case> cases{
        {"tool nowhere", R"({"executable":"cargo","args":["check"],"cwd":"."})",
         "Kivo could not find the tools this release uses.", "release-tool-unavailable:cargo"},
        // An empty folder: it exists in the project, but git does not carry it into the worktree.
        {"folder missing in the worktree", R"({"executable":"bash","args":["check.sh"],"cwd":"empty"})",
         "The release check could not start.", "release-command-start-failed:NotFound"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        RunsProject project;
        std::filesystem::create_directories(project.root + "/empty");
        // No cargo anywhere the lookup searches.
        RunSettings settings = project.settings();
        settings.tools.path = "/usr/bin:/bin";
        settings.tools.shell = "/bin/false";
        ReleaseRunStatus done = check_with_command(project, k.contract_change, settings);
        EXPECT_EQ(done.status, "failed");
        EXPECT_EQ(done.phase, k.phase);
        EXPECT_EQ(done.log, k.log);
        // A worktree that was made is removed again while it is still clean.
        EXPECT_FALSE(exists(project.worktree(done.run_id)));
    }
}

// A Rust project's check as rustup installs cargo: ~/.cargo/bin/cargo is a link to rustup, which
// acts by the name it was started under. The check starts it by that link and passes.
TEST(ReleaseCheck, AToolThatIsALinkToAMultiCallProgramRunsByItsName) {
    RunsProject project;
    const std::string bin = project.tmp / "home/.cargo/bin";
    std::filesystem::create_directories(bin);
    write_file(bin + "/rustup",
               "#!/bin/bash\n"
               "case \"${0##*/}\" in\n"
               "  cargo) echo \"\u25b8 Kompletn\u00ed testovac\u00ed build\"; echo \"cargo $* in ${PWD##*/}\" ;;\n"
               "  *) echo \"error: unexpected argument '$1' found\"; exit 1 ;;\n"
               "esac\n");
    ::chmod((bin + "/rustup").c_str(), 0755);
    ASSERT_EQ(::symlink("rustup", (bin + "/cargo").c_str()), 0);
    RunSettings settings = project.settings();
    settings.tools.path = bin + ":" + settings.tools.path;
    ReleaseRunStatus done =
        check_with_command(project, R"({"executable":"cargo","args":["test","--offline"],"cwd":"."})", settings);
    EXPECT_EQ(done.status, "succeeded") << done.log;
    EXPECT_EQ(done.step, "preview-build");
    EXPECT_NE(done.log.find("cargo test --offline in " + done.run_id + ".worktree"), std::string::npos) << done.log;
}

TEST(ReleaseCheck, RequestsThatNoLongerMatchThePlan) {
    Check c;
    struct Case {
        std::string name;
        std::string snapshot, version;
        std::string error;
    };
    const std::vector<Case> cases{
        {"snapshot changed", "0000000000000000", "1.2.1", "release-plan-changed"},
        {"version changed", c.plan.snapshot, "1.3.0", "release-version-changed"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto r = release_start_check(c.runs, c.project.root, k.snapshot, k.version);
        EXPECT_EQ(r.ok() ? "ok" : r.error(), k.error);
    }
    EXPECT_FALSE(exists(c.project.runs_folder()));
}
