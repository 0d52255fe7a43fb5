// Ships end to end on a real repository: the release command commits a version bump in the
// staging worktree, the project is fast-forwarded on its required branch, the contract's tag
// prefix names the tag, and the install command writes the installed VERSION below a temporary
// prefix. Each failure leaves the project as the run's stage promises.
#include <gtest/gtest.h>

#include "release/runs/ship.h"
#include "release/runs/start.h"
#include "runs_project.h"

using namespace release;
using namespace release_test;

namespace {

struct Ship : RunFixture {
    std::string tag = "demo-v1.2.1";

    ReleaseRunStatus run() {
        auto first = release_start_ship(runs, project.root, plan.snapshot, plan.proposed_version.value_or(""));
        if (!first) throw std::runtime_error("start: " + first.error());
        return wait_for_end(runs, project.root, first->run_id);
    }
    std::optional<std::string> tagged() const {
        return git_run(project.root, {"rev-parse", "--verify", "--quiet", "refs/tags/" + tag + "^{commit}"});
    }
};

}  // namespace

TEST(ReleaseShip, ShipsPromotesTagsAndInstalls) {
    Ship s;
    ASSERT_EQ(s.plan.status, "ready");
    auto first = release_start_ship(s.runs, s.project.root, s.plan.snapshot, "1.2.1");
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->status, "shipping");
    EXPECT_EQ(first->stage, "preparing");
    EXPECT_EQ(first->phase, "Preparing the release");
    EXPECT_EQ(first->kind, "ship");
    ASSERT_EQ(first->notes.size(), 1u);
    EXPECT_EQ(first->notes[0].tickets, std::vector<std::string>{"FIX-1"});

    ReleaseRunStatus done = wait_for_end(s.runs, s.project.root, first->run_id);
    ASSERT_EQ(done.status, "shipped") << done.phase << "\n" << done.log;
    EXPECT_EQ(done.stage, "complete");
    EXPECT_EQ(done.phase, "1.2.1 shipped");
    EXPECT_FALSE(done.error);
    ASSERT_TRUE(done.release_commit && done.released_at);
    EXPECT_EQ(done.updated_at, *done.released_at);
    EXPECT_EQ(done.step, "install");

    const std::string commit = *done.release_commit;
    EXPECT_EQ(s.project.head(), commit);
    EXPECT_EQ(s.project.git({"rev-parse", "--abbrev-ref", "HEAD"}), "trunk");
    EXPECT_EQ(s.project.git({"log", "-1", "--format=%s"}), "release 1.2.1");
    // On top of the plan's head: the stacked change (a fast-forward), then the release commit.
    EXPECT_EQ(s.project.git({"rev-parse", commit + "~1"}), s.project.commits[0]);
    EXPECT_EQ(s.project.git({"rev-parse", commit + "~2"}), s.plan.contract->head);
    EXPECT_EQ(s.tagged(), commit);
    EXPECT_EQ(s.project.git({"cat-file", "-t", s.tag}), "commit");  // lightweight
    EXPECT_FALSE(git_run(s.project.root, {"rev-parse", "--verify", "--quiet", "refs/tags/v1.2.1"}));
    EXPECT_NE(read_file(s.project.root + "/package.json").find("\"version\": \"1.2.1\""), std::string::npos);
    EXPECT_EQ(s.project.installed(), "1.2.1\n");
    EXPECT_FALSE(exists(s.project.worktree(done.run_id)));
    EXPECT_EQ(s.project.git({"--no-optional-locks", "status", "--porcelain"}), "");

    // The record on disk is the shipped one, and the next plan finds it as the last release.
    auto disk = read_run_status(*git_context(s.project.root), done.run_id);
    ASSERT_TRUE(disk && *disk);
    EXPECT_EQ((*disk)->status, "shipped");
    ReleaseShipPlan after = s.project.plan();
    ASSERT_TRUE(after.last_release);
    EXPECT_EQ(after.last_release->version, "1.2.1");
    EXPECT_EQ(after.last_release->release_commit, commit);
}

TEST(ReleaseShip, FailuresLeaveTheProjectAsThePromiseOfTheirStage) {
    struct Case {
        std::string name;
        std::function<void(Ship&)> arrange;
        std::string stage, phase, log_line;
        bool release_commit;  // recorded, so the run could be resumed
        bool project_moved;   // fast-forwarded before the failure
        bool worktree_kept;   // only what a resume needs is kept
    };
    const std::vector<Case> cases{
        {"release command makes no commit", [](Ship& s) { s.project.mode("release-mode", "no-commit"); },
         "validating", "The prepared release could not be verified.", "invalid-release-candidate", false, false, false},
        // Made while the release command runs: one made before the start blocks the plan.
        {"tag already exists", [](Ship& s) { s.project.mode("release-mode", "tag-project"); },
         "validating", "The prepared release could not be verified.", "release-tag-already-exists", false, false, false},
        {"release command leaves an untracked file", [](Ship& s) { s.project.mode("release-mode", "leave-file"); },
         "validating", "The prepared release could not be verified.", "invalid-release-candidate", false, false, false},
        {"release commit cannot be recorded", [](Ship& s) { s.project.mode("release-mode", "block-record"); },
         "validating", "The release stopped safely before it went out.", "release-commit-not-recorded: ", false, false,
         false},
        {"project changed during the run", [](Ship& s) { s.project.mode("release-mode", "touch-project"); },
         "promoting", "The project changed before the release could finish.", "release-project-changed", true, false, false},
        {"install writes the wrong version", [](Ship& s) { s.project.mode("install-mode", "wrong-once"); },
         "installing", "The release is ready, but the update still needs to be installed.",
         "release-install-unconfirmed: ", true, true, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Ship s;
        const std::string head = s.project.head();
        k.arrange(s);
        ReleaseRunStatus done = s.run();
        EXPECT_EQ(done.status, "failed");
        EXPECT_EQ(done.stage, k.stage);
        EXPECT_EQ(done.phase, k.phase);
        EXPECT_EQ(done.error, k.phase);
        std::string last_line = done.log.substr(done.log.rfind('\n') + 1);
        EXPECT_EQ(last_line.substr(0, k.log_line.size()), k.log_line) << done.log;
        EXPECT_EQ(done.release_commit.has_value(), k.release_commit);
        EXPECT_EQ(s.project.head(), k.project_moved ? done.release_commit.value_or("") : head);
        EXPECT_EQ(s.project.git({"rev-parse", "--abbrev-ref", "HEAD"}), "trunk");
        EXPECT_EQ(exists(s.project.worktree(done.run_id)), k.worktree_kept);
        EXPECT_EQ(s.project.git({"worktree", "list", "--porcelain"}).find(".worktree") != std::string::npos,
                  k.worktree_kept);
        if (k.name != "tag already exists") {
            EXPECT_EQ(s.tagged().has_value(), k.project_moved);
        }
    }
}

// A tag of the new version that exists before the start: the plan names it as its blocker, so
// the ship is refused before anything is made.
TEST(ReleaseShip, ATagOfTheNewVersionMadeBeforeTheStartIsRefusedByThePlan) {
    Ship s;
    s.project.git({"tag", s.tag, "demo-v1.2.0"});
    auto refused = release_start_ship(s.runs, s.project.root, s.plan.snapshot, "1.2.1");
    EXPECT_EQ(refused.ok() ? "started" : refused.error(), "release-not-ready");
    ReleaseShipPlan plan = s.project.plan();
    EXPECT_EQ(plan.status, "blocked");
    EXPECT_EQ(plan.attention->code, "release-tag-already-exists");
    // Asked again with the blocked plan's own snapshot: refused all the same.
    refused = release_start_ship(s.runs, s.project.root, plan.snapshot, "1.2.1");
    EXPECT_EQ(refused.ok() ? "started" : refused.error(), "release-not-ready");
    EXPECT_FALSE(exists(s.project.runs_folder()));
}

// A change kept for later whose commit is already on the project's branch goes out with the
// release: its note is in the run's release notes and then in the last release.
TEST(ReleaseShip, AChangeKeptForLaterThatTheProjectHoldsGoesOutWithItsNote) {
    RunsProject project;
    write_file(project.root + "/late-2.txt", "late\n");
    std::string landed = project.commit("late-2 on trunk");
    release::Json inbox = release::Json::parse(read_file(project.root + "/.git/kivo/release-inbox-v1.json"));
    release::Json late = inbox_item_json("LATE-2", landed, "late-2.txt");
    late["disposition"] = "deferred";
    inbox["items"].push_back(late);
    write_file(project.root + "/.git/kivo/release-inbox-v1.json", inbox.dump(2));
    ReleaseRunRegistry runs(project.settings());
    ReleaseShipPlan plan = project.plan();
    ASSERT_EQ(plan.status, "ready") << (plan.attention ? plan.attention->message : "");
    ASSERT_EQ(plan.notes.size(), 2u);
    EXPECT_EQ(plan.deferred_count, 0u);

    auto first = release_start_ship(runs, project.root, plan.snapshot, *plan.proposed_version);
    ASSERT_TRUE(first) << first.error();
    ReleaseRunStatus done = wait_for_end(runs, project.root, first->run_id);
    ASSERT_EQ(done.status, "shipped") << done.phase << "\n" << done.log;
    auto tickets = [](const std::vector<ReleaseNote>& notes) {
        std::vector<std::string> out;
        for (const auto& n : notes) out.push_back(n.tickets.at(0) + (n.deferred_in_project ? " (kept for later)" : ""));
        return out;
    };
    EXPECT_EQ(tickets(done.notes), (std::vector<std::string>{"FIX-1", "LATE-2 (kept for later)"}));
    EXPECT_TRUE(git_is_ancestor(project.root, landed, *done.release_commit));
    ReleaseShipPlan after = project.plan();
    EXPECT_EQ(after.status, "empty");
    ASSERT_TRUE(after.last_release);
    EXPECT_EQ(tickets(after.last_release->notes), (std::vector<std::string>{"FIX-1", "LATE-2 (kept for later)"}));
}

TEST(ReleaseShip, WrongInstallThenResumeFinishes) {
    Ship s;
    s.project.mode("install-mode", "wrong-once");
    ReleaseRunStatus failed = s.run();
    ASSERT_EQ(failed.status, "failed") << failed.log;
    EXPECT_EQ(s.project.installed(), "0.0.1\n");
    // The log says which installed version the confirmation read, and what it found there.
    EXPECT_EQ(failed.log.substr(failed.log.rfind('\n') + 1),
              "release-install-unconfirmed: " + s.project.prefix + "/share/kivo/VERSION holds \"0.0.1\", not 1.2.1");
    const std::string commit = failed.release_commit.value_or("");

    // Resuming a live or unsuitable run is refused before anything changes.
    struct Case {
        std::string name, run_id, error;
    };
    for (const auto& k : std::vector<Case>{{"a check id", "check-" + failed.run_id.substr(5), "invalid-release-run"},
                                           {"a malformed id", "ship-xyz", "invalid-release-run"},
                                           {"no record", failed.run_id.substr(0, 21) + "-07", "missing-release-run"}}) {
        SCOPED_TRACE(k.name);
        auto refused = release_resume_ship(s.runs, s.project.root, k.run_id);
        EXPECT_EQ(refused.ok() ? "ok" : refused.error(), k.error);
    }
    // An untracked file in the project blocks the resume; an ignored one does not.
    write_file(s.project.root + "/stray.txt", "x");
    EXPECT_EQ(release_resume_ship(s.runs, s.project.root, failed.run_id).error(), "release-needs-recovery");
    std::filesystem::remove(s.project.root + "/stray.txt");
    write_file(s.project.root + "/deps/ignored.txt", "x");

    auto resumed = release_resume_ship(s.runs, s.project.root, failed.run_id);
    ASSERT_TRUE(resumed) << resumed.error();
    EXPECT_EQ(resumed->status, "shipping");
    EXPECT_EQ(resumed->stage, "tagging");
    EXPECT_EQ(resumed->phase, "Finishing the verified release");
    EXPECT_FALSE(resumed->error);
    EXPECT_EQ(resumed->log, failed.log);  // the failed attempt's log stays
    ReleaseRunStatus done = wait_for_end(s.runs, s.project.root, failed.run_id);
    EXPECT_EQ(done.status, "shipped") << done.log;
    EXPECT_EQ(done.release_commit, commit);
    EXPECT_EQ(s.project.installed(), "1.2.1\n");
    EXPECT_EQ(s.tagged(), commit);
    EXPECT_FALSE(exists(s.project.worktree(done.run_id)));
    // A shipped run is not resumed again.
    EXPECT_EQ(release_resume_ship(s.runs, s.project.root, failed.run_id).error(), "release-not-resumable");
}

TEST(ReleaseShip, EnsureTagAcceptsItsOwnTagOnly) {
    RunsProject p;
    const std::string head = p.commits[0];  // not the commit of demo-v1.2.0
    const std::string base = p.git({"rev-parse", "demo-v1.2.0^{commit}"});
    ASSERT_TRUE(ensure_tag(p.root, "demo-v9.0.0", head));
    EXPECT_EQ(p.git({"rev-parse", "demo-v9.0.0"}), head);
    EXPECT_TRUE(ensure_tag(p.root, "demo-v9.0.0", head));  // already there: accepted unchanged
    EXPECT_EQ(ensure_tag(p.root, "demo-v1.2.0", head).error(), "release-tag-collision");
    EXPECT_EQ(p.git({"rev-parse", "demo-v1.2.0^{commit}"}), base);
}

TEST(ReleaseShip, InstalledVersionFile) {
    TempDir tmp;
    struct Case {
        std::string name;
        std::function<void(const std::string&)> make;
        std::optional<std::string> version;
        std::string found;  // what the confirmation logs it found: the version, or why there is none
    };
    const std::vector<Case> cases{
        {"one line", [](const std::string& f) { write_file(f, "1.2.1\n"); }, "1.2.1", "1.2.1"},
        {"white space around", [](const std::string& f) { write_file(f, "  1.2.1 \r\n\n"); }, "1.2.1", "1.2.1"},
        {"absent", [](const std::string&) {}, std::nullopt, "does not exist"},
        {"a link to a good file",
         [&](const std::string& f) {
             write_file(tmp / "real", "1.2.1\n");
             ::symlink((tmp / "real").c_str(), f.c_str());
         },
         std::nullopt, "is not a regular file of at most 1 MiB"},
        {"a folder", [](const std::string& f) { std::filesystem::create_directories(f); }, std::nullopt,
         "is not a regular file of at most 1 MiB"},
        {"over 1 MiB", [](const std::string& f) { write_file(f, "1.2.1" + std::string(1 << 20, ' ')); }, std::nullopt,
         "is not a regular file of at most 1 MiB"},
        {"not UTF-8", [](const std::string& f) { write_file(f, "1.2.\xff"); }, std::nullopt, "is not UTF-8 text"},
    };
    int n = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        std::string file = tmp / ("VERSION-" + std::to_string(n++));
        k.make(file);
        EXPECT_EQ(installed_app_version(file), k.version);
        auto read = read_installed_version(file);
        EXPECT_EQ(read ? *read : read.error(), k.found);
    }
}

TEST(ReleaseShip, StagingFailureMessages) {
    EXPECT_EQ(staging_failure_message("dirty-release-preview"),
              "The release preview worktree was dirty after stacking changes. That should not happen \u2014 inspect the run log.");
    EXPECT_EQ(staging_failure_message("release-dependency-not-ancestor"),
              "A declared dependency is not in the tip commit\u2019s history. Fix dependencies or re-register the tip.");
    EXPECT_EQ(staging_failure_message("fatal: no"),
              "The release stopped safely while preparing the candidate (fatal: no). See the run log for detail.");
}

// A ship that stopped after its promotion moved the project's snapshot on: the latest run of the
// new plan is that ship, found by its release commit, after a restart and after the project
// moved on past it (a pull); not once the project left that line, nor after a later release.
TEST(ReleaseShip, AShipStoppedAfterItsPromotionIsFoundByItsReleaseCommit) {
    Ship s;
    s.project.mode("install-mode", "wrong-once");
    ReleaseRunStatus failed = s.run();
    ASSERT_EQ(failed.status, "failed") << failed.log;
    ASSERT_TRUE(failed.release_commit);
    ReleaseRunRegistry restarted(s.project.settings());
    auto latest = [&]() -> std::string {
        auto found = release_latest_run(restarted, s.project.root, s.project.plan().snapshot);
        if (!found) return "error " + found.error();
        return *found ? (*found)->run_id + " " + (*found)->status : "none";
    };
    ASSERT_NE(s.project.plan().snapshot, failed.snapshot);
    EXPECT_EQ(latest(), failed.run_id + " failed");

    write_file(s.project.root + "/pulled.txt", "from the remote\n");
    s.project.commit("pulled");
    EXPECT_EQ(latest(), failed.run_id + " failed");

    s.project.git({"checkout", "-q", "-b", "elsewhere", "demo-v1.2.0"});
    EXPECT_EQ(latest(), "none");
    s.project.git({"checkout", "-q", "trunk"});
    EXPECT_EQ(latest(), failed.run_id + " failed");

    // A later ship that went all the way: the stopped one is history.
    ReleaseRunStatus later = failed;
    later.run_id = "ship-00000000000000f1";
    later.status = "shipped";
    later.version = "1.2.2";
    later.updated_at = failed.updated_at + 1000;
    later.released_at = later.updated_at;
    ASSERT_TRUE(write_run_status(*git_context(s.project.root), later));
    EXPECT_EQ(latest(), "none");
}
