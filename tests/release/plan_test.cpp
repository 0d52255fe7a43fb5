/*
 * Each test builds a throwaway Git project, writes a release inbox into its Git folder and checks
 * the plan that the release code derives from the two. Most go through the Project fixture:
 * commits are made on side branches, write_inbox lists them as candidates, and plan() reads
 * everything back from disk. Nothing is cached between these steps, so a test changes the
 * repository or the inbox and asks for a new plan to see the effect. Later tests also cover the
 * ship records behind the last release and run the planner as an unprivileged user, to see how
 * folder ownership changes the answer.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "release/git.h"
#include "release/plan.h"
#include "release/run_record.h"
#include "release/snapshot.h"
#include "../as_user.h"
#include "repo.h"

using namespace release;
using namespace release_test;

namespace {

// One inbox item in short form. The tests fill it by position, as in {"C-1", c, "patch",
// {"c.txt"}, {}, "deferred"}, so the order of the fields matters: a new field belongs at the end,
// or the existing lists would put their values in the wrong place.
struct ItemSpec {
    std::string ticket;
    std::string commit;
    std::string semver = "patch";
    // A placeholder path for tests where the paths don't matter. Tests that expect a ready plan
    // name the file their commit really changes.
    std::vector<std::string> paths = {"src/x"};
    // Full identities in the form ticket@commit, not bare tickets.
    std::vector<std::string> dependencies = {};
    std::string disposition = "active";
};

Json inbox_item(const ItemSpec& s) {
    // The identity is built here from ticket and commit, so two items may share a commit, or a
    // ticket, and still be distinct. A dependency has to be spelled the same way to match.
    return Json{{"identity", s.ticket + "@" + s.commit},
                {"ticket", s.ticket},
                {"commit", s.commit},
                {"category", "added"},
                {"semver", s.semver},
                {"productDelta", s.ticket + " change"},
                {"proof", Json::array({Json{{"command", "npm test"}, {"result", "passed"}}})},
                {"dependencies", s.dependencies},
                {"changedPaths", s.paths},
                {"disposition", s.disposition}};
}

// Writes the whole inbox document, so a second call in the same test replaces the earlier items
// instead of adding to them. The file lies below the Git folder, which git status does not report,
// so writing it leaves the worktree clean.
void write_inbox(const std::string& common_dir, const std::vector<ItemSpec>& specs) {
    Json items = Json::array();
    for (const auto& s : specs) items.push_back(inbox_item(s));
    Json doc{{"schemaVersion", 1}, {"projectFingerprint", std::string(64, '0')}, {"items", items}};
    write_file(common_dir + "/kivo/release-inbox-v1.json", doc.dump(2));
}

// The fixture project on "main" at v1.2.0, and feature branches made off the tag.
struct Project {
    // The order of these three members matters: repo is initialised from tmp and common from repo.
    // Destruction runs in reverse, so the temporary folder outlives the repository object that
    // lies in it.
    TempDir tmp;
    ProjectRepo repo{tmp / "p"};
    std::string common = repo / ".git";
    // Makes a branch with one commit and returns that commit's hash for use in the inbox. Branches
    // start at the version tag by default, so they are independent of each other; passing another
    // branch as the starting point stacks the new commit on it.
    std::string branch(const std::string& name, const std::string& file, const std::string& text,
                       const std::string& from = "v1.2.0") {
        repo.git({"checkout", "-q", "-b", name, from});
        std::string c = repo.commit_file(file, text, name);
        // Going back to main is part of the contract: a plan made while another branch is checked
        // out is blocked with wrong-branch.
        repo.git({"checkout", "-q", "main"});
        return c;
    }
    // Inspects the main checkout afresh on each call. An ASSERT cannot be used in a function that
    // returns a value, so a failure is recorded with EXPECT and an empty plan is returned for the
    // test to go on with.
    ReleaseShipPlan plan() const {
        auto p = inspect_project(repo.path());
        EXPECT_TRUE(p) << p.error();
        return p ? *p : ReleaseShipPlan{};
    }
};

// Returns the tickets, not the full identities, so that expected lists can be written without
// commit hashes. The order of the items is kept, because many tests check it.
std::vector<std::string> identities(const std::vector<ReleaseItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.ticket);
    return out;
}

// Gives "none" for a plan without attention, so a failure message can print the code without
// dereferencing an empty optional.
std::string attention_code(const ReleaseShipPlan& p) { return p.attention ? p.attention->code : "none"; }

}  // namespace

TEST(ReleasePlan, NothingWaiting) {
    Project p;
    ReleaseShipPlan plan = p.plan();
    EXPECT_EQ(plan.status, "empty");
    EXPECT_EQ(plan.classification, "configured");
    EXPECT_TRUE(plan.visible);
    EXPECT_EQ(plan.root, p.repo.path());
    EXPECT_EQ(*plan.current_version, "1.2.0");
    EXPECT_FALSE(plan.proposed_version);
    EXPECT_FALSE(plan.semver_impact);
    EXPECT_FALSE(plan.attention);
    EXPECT_FALSE(plan.last_release);
    EXPECT_EQ(*plan.state_path, p.common + "/kivo/release-inbox-v1.json");  // although it does not exist
    ASSERT_TRUE(plan.contract);
    EXPECT_EQ(plan.contract->current_tag, "v1.2.0");
    EXPECT_EQ(plan.contract->head, p.repo.head());
    EXPECT_EQ(plan.contract->steps.size(), 6u);
    // The plan must carry the same snapshot that ship_snapshot works out on its own for the same
    // folder; otherwise comparing the two would report a change where there was none.
    EXPECT_EQ(plan.snapshot, ship_snapshot(p.repo.path())->snapshot);

    // The plan's JSON: eighteen keys in their order, absent values null, lists empty.
    Json j = to_json(plan);
    std::vector<std::string> keys;
    // The keys are gathered in iteration order, so the comparison below also fails when a field is
    // present but has moved.
    for (auto& [k, v] : j.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"root", "visible", "status", "snapshot", "classification",
                                              "currentVersion", "proposedVersion", "semverImpact", "attention",
                                              "items", "notes", "deferredItems", "deferredNotes", "deferredCount",
                                              "excludedCount", "contract", "statePath", "lastRelease"}));
    EXPECT_TRUE(j["proposedVersion"].is_null());
    EXPECT_TRUE(j["lastRelease"].is_null());
    EXPECT_EQ(j["items"].dump(), "[]");
    std::vector<std::string> contract_keys;
    for (auto& [k, v] : j["contract"].items()) contract_keys.push_back(k);
    EXPECT_EQ(contract_keys, (std::vector<std::string>{"path", "branch", "head", "dirty", "currentTag", "steps",
                                                       "rollback", "resume", "stopConditions"}));
    // Comparing the dumped text fixes the order of the keys inside a step as well, and the way the
    // working folder is appended to the command in parentheses.
    EXPECT_EQ(j["contract"]["steps"][2].dump(),
              R"J({"title":"Build","command":"cargo build --release (cwd: tools)","effect":"artifact","targets":["dist/app.tar"]})J");
}

TEST(ReleasePlan, ReadyWithTwoCandidatesInReleaseOrder) {
    Project p;
    std::string zed = p.branch("f1", "a.txt", "a\n");
    std::string abc = p.branch("f2", "b.txt", "b\n");
    // ZED-1 is written first on purpose: the plan has to sort by identity, not keep the order of
    // the file.
    write_inbox(p.common, {{"ZED-1", zed, "minor", {"a.txt"}}, {"ABC-2", abc, "patch", {"b.txt"}}});
    ReleaseShipPlan plan = p.plan();
    EXPECT_EQ(plan.status, "ready") << attention_code(plan);
    EXPECT_EQ(identities(plan.items), (std::vector<std::string>{"ABC-2", "ZED-1"}));
    ASSERT_EQ(plan.notes.size(), 2u);
    EXPECT_EQ(plan.notes[0].identity, "ABC-2@" + abc);
    EXPECT_EQ(*plan.semver_impact, "minor");
    // The largest impact among the candidates decides: minor outranks patch, so 1.2.0 becomes
    // 1.3.0 and not 1.2.1.
    EXPECT_EQ(*plan.proposed_version, "1.3.0");
    EXPECT_FALSE(plan.attention);
    EXPECT_EQ(plan.snapshot, ship_snapshot(p.repo.path())->snapshot);

    // A dependency puts its target first; the dependant's commit must build on it.
    std::string dependant = p.branch("f3", "c.txt", "c\n", "f1");
    // By name ABC-3 would come before ZED-1, so the expected order can come from the dependency
    // alone. The branch f3 was started from f1, which puts ZED-1's commit among the ancestors of
    // ABC-3's.
    write_inbox(p.common, {{"ZED-1", zed, "patch", {"a.txt"}},
                           {"ABC-3", dependant, "major", {"c.txt"}, {"ZED-1@" + zed}}});
    plan = p.plan();
    EXPECT_EQ(plan.status, "ready") << attention_code(plan);
    EXPECT_EQ(identities(plan.items), (std::vector<std::string>{"ZED-1", "ABC-3"}));
    // One major change among patches is enough: 1.2.0 goes to 2.0.0, with minor and patch set back
    // to zero.
    EXPECT_EQ(*plan.proposed_version, "2.0.0");
}

TEST(ReleasePlan, DirtyWorktreeAndWrongBranchBlock) {
    Project p;
    std::string one = p.branch("f1", "a.txt", "a\n");
    write_inbox(p.common, {{"APP-1", one}});
    // The file is never added to git; an untracked file already counts as a dirty worktree.
    p.repo.write("scratch.txt", "untracked");
    ReleaseShipPlan plan = p.plan();
    EXPECT_EQ(plan.status, "blocked");
    EXPECT_EQ(attention_code(plan), "dirty-worktree");
    EXPECT_EQ(*plan.proposed_version, "1.2.1");  // the version is still proposed
    std::filesystem::remove(p.repo / "scratch.txt");

    p.repo.git({"checkout", "-q", "-b", "topic"});
    // The inbox is now broken JSON as well, so two reasons to block exist at once and the test
    // shows which one is reported.
    write_file(p.common + "/kivo/release-inbox-v1.json", "{");
    plan = p.plan();
    EXPECT_EQ(plan.status, "blocked");
    EXPECT_EQ(plan.attention->code, "wrong-branch");  // the contract's blockers come first
    EXPECT_EQ(plan.attention->message, "The release plan requires main; the active branch is topic.");
}

TEST(ReleasePlan, CandidateOffTheReleaseLine) {
    Project p;
    // A change made on history that does not descend from the current version tag.
    p.repo.git({"checkout", "-q", "--orphan", "old"});
    // The first commit on an orphan branch has no parent, so v1.2.0 cannot be among its ancestors.
    std::string off = p.repo.commit_file("o.txt", "o\n", "unrelated");
    p.repo.git({"checkout", "-q", "main"});
    write_inbox(p.common, {{"OLD-1", off}});
    ReleaseShipPlan plan = p.plan();
    EXPECT_EQ(plan.status, "blocked");
    ASSERT_TRUE(plan.attention);
    EXPECT_EQ(plan.attention->code, "release-candidate-outside-current-line");
    EXPECT_EQ(plan.attention->message, "OLD-1@" + off + " is not on the current release line (not a descendant of v1.2.0).");

    // A change that carries a merge from outside the released line.
    p.repo.git({"checkout", "-q", "-b", "side", "v1.2.0"});
    p.repo.commit_file("s.txt", "s\n", "side");
    p.repo.git({"checkout", "-q", "-b", "feature", "v1.2.0"});
    p.repo.commit_file("f.txt", "f\n", "feature");
    p.repo.git({"merge", "-q", "--no-ff", "--no-edit", "side"});
    // The merge's hash is taken before the next commit moves HEAD. The candidate is the later
    // commit, so the merge has to be found in its history and not at its tip.
    std::string merge = p.repo.head();
    std::string tip = p.repo.commit_file("g.txt", "g\n", "after merge");
    p.repo.git({"checkout", "-q", "main"});
    write_inbox(p.common, {{"FEA-1", tip}});
    plan = p.plan();
    EXPECT_EQ(plan.attention->code, "merge-release-candidate");
    // The candidate is named by its full identity, the merge by the first seven characters of its
    // hash.
    EXPECT_EQ(plan.attention->message, "FEA-1@" + tip + " carries merge commit " + merge.substr(0, 7) + " outside the released line.");
}

TEST(ReleasePlan, MergeConflictFoundByTheProbeLeavesTheObjectStoreAlone) {
    Project p;
    // Both branches start at the tag and create a.txt with different text, so the two commits
    // cannot be merged without a conflict.
    std::string one = p.branch("f1", "a.txt", "one\n");
    std::string three = p.branch("f3", "a.txt", "three\n");
    write_inbox(p.common, {{"ZED-3", three, "patch", {"a.txt"}}, {"ABC-1", one, "patch", {"a.txt", "docs.md"}}});
    // Objects and refs are recorded before planning and compared afterwards: looking for a
    // conflict must leave no new objects, refs or worktree changes in the user's repository.
    auto objects = listing(p.common + "/objects");
    auto refs = p.repo.git({"for-each-ref"});
    ReleaseShipPlan plan = p.plan();
    EXPECT_EQ(plan.status, "blocked");
    ASSERT_TRUE(plan.attention);
    EXPECT_EQ(plan.attention->code, "path-conflict");
    // ABC-1 also lists docs.md, but the message names just the path both items share. The pair is
    // given in identity order although ZED-3 comes first in the inbox.
    EXPECT_EQ(plan.attention->message,
              "ABC-1@" + one + " and ZED-3@" + three + " change the same paths: a.txt.");
    EXPECT_EQ(listing(p.common + "/objects"), objects);
    EXPECT_EQ(p.repo.git({"for-each-ref"}), refs);
    EXPECT_EQ(p.repo.git({"status", "--porcelain"}), "");
}

TEST(ReleasePlan, LinkedWorktreeAsTheProject) {
    Project p;
    std::string one = p.branch("f1", "a.txt", "a\n");
    std::string two = p.branch("f2", "b.txt", "b\n");
    // Git refuses to check out one branch in two worktrees, so the main checkout has to leave main
    // before the linked worktree can take it.
    p.repo.git({"checkout", "-q", "-b", "elsewhere"});
    p.repo.git({"worktree", "add", "-q", p.tmp / "w", "main"});
    write_inbox(p.common, {{"APP-1", one, "minor", {"a.txt"}}, {"APP-2", two, "patch", {"b.txt"}}});
    // Called directly because Project::plan() inspects the main checkout, not the linked one.
    auto plan = inspect_project(p.tmp / "w");
    ASSERT_TRUE(plan) << plan.error();
    EXPECT_EQ(plan->status, "ready") << attention_code(*plan);
    EXPECT_EQ(plan->root, p.tmp / "w");
    EXPECT_EQ(plan->contract->branch, "main");
    // The inbox belongs to the common Git folder, which all worktrees of a repository share, and
    // not to the worktree's private one.
    EXPECT_EQ(*plan->state_path, p.common + "/kivo/release-inbox-v1.json");
    EXPECT_EQ(identities(plan->items), (std::vector<std::string>{"APP-1", "APP-2"}));
    EXPECT_EQ(plan->snapshot, ship_snapshot(p.tmp / "w")->snapshot);
    // The main checkout, on another branch, sees the same inbox but is blocked.
    EXPECT_EQ(attention_code(p.plan()), "wrong-branch");
}

TEST(ReleasePlan, SelectionRules) {
    Project p;
    std::string released = p.repo.head();  // contained in v1.2.0
    std::string a = p.branch("fa", "a.txt", "a\n");
    std::string b = p.branch("fb", "b.txt", "b\n");
    std::string c = p.branch("fc", "c.txt", "c\n");
    // Forty hex digits have the form of a commit hash, so the item parses, but no such commit
    // exists in the repository.
    std::string missing(40, 'e');
    // B-1 depends on a released change, which counts as satisfied. A-1 depends on C-1, which is
    // deferred and so will not be part of the release; that is what blocks. D-1 has the same
    // commit and path as A-1 without causing a conflict, since it is excluded.
    write_inbox(p.common, {{"OLD-1", released},
                           {"B-1", b, "patch", {"b.txt"}, {"OLD-1@" + released}},
                           {"C-1", c, "patch", {"c.txt"}, {}, "deferred"},
                           {"D-1", a, "patch", {"a.txt"}, {}, "excluded"},
                           {"A-1", a, "patch", {"a.txt"}, {"C-1@" + c}}});
    ReleaseShipPlan plan = p.plan();
    EXPECT_EQ(plan.status, "blocked");
    EXPECT_EQ(plan.attention->code, "missing-dependency");
    EXPECT_EQ(plan.attention->message, "A-1@" + a + " is waiting for C-1@" + c + ".");
    EXPECT_EQ(identities(plan.items), (std::vector<std::string>{"A-1", "B-1"}));  // OLD-1 was released
    EXPECT_EQ(identities(plan.deferred_items), std::vector<std::string>{"C-1"});
    EXPECT_EQ(plan.deferred_count, 1u);
    EXPECT_EQ(plan.excluded_count, 1u);
    EXPECT_EQ(plan.deferred_notes.size(), 1u);

    // A commit that is gone blocks whatever the disposition, and the item appears nowhere.
    write_inbox(p.common, {{"GONE-1", missing, "patch", {"x"}, {}, "excluded"}, {"B-1", b}});
    plan = p.plan();
    EXPECT_EQ(plan.attention->code, "missing-commit");
    EXPECT_EQ(plan.attention->message, "GONE-1@" + missing + " can no longer be verified because its commit is missing.");
    // GONE-1 is marked excluded but is not counted as such: an item whose commit is missing is
    // dropped from the counts too.
    EXPECT_EQ(plan.excluded_count, 0u);
    EXPECT_EQ(identities(plan.items), std::vector<std::string>{"B-1"});

    // Two candidates depending on each other: a cycle, items in identity order.
    write_inbox(p.common, {{"Z-1", a, "patch", {"a.txt"}, {"Y-1@" + b}}, {"Y-1", b, "patch", {"b.txt"}, {"Z-1@" + a}}});
    plan = p.plan();
    // Neither item can be placed before the other, yet both are still listed, so the user can see
    // what the cycle is made of.
    EXPECT_EQ(identities(plan.items), (std::vector<std::string>{"Y-1", "Z-1"}));
    EXPECT_EQ(plan.status, "blocked");
    EXPECT_EQ(plan.attention->code, "dependency-cycle");
    EXPECT_EQ(plan.attention->message, "The release inbox contains a dependency cycle.");
}

TEST(ReleasePlan, DependencyOrderIsKahnWithTheSmallestIdentityFirst) {
    // Sets just the two fields these orderings are checked with; the rest keep their defaults.
    auto item = [](const std::string& id, std::vector<std::string> deps) {
        StoredItem i;
        i.identity = id;
        i.dependencies = std::move(deps);
        return i;
    };
    // Renders the order and the completeness flag as one string, so each case below fits on one
    // line.
    auto order = [](const DependencyOrder& o) {
        std::string out;
        for (const auto& i : o.order) out += i.identity + " ";
        return out + (o.complete ? "complete" : "incomplete");
    };
    // With no dependencies, the smallest identity goes first, whatever the input order.
    EXPECT_EQ(order(dependency_order({item("ZED", {}), item("ABC", {})}, {})), "ABC ZED complete");
    // ABC has to wait for ZED, so at the start ZED is the one item free to go, and ABC follows.
    EXPECT_EQ(order(dependency_order({item("ABC", {"ZED"}), item("ZED", {})}, {})), "ZED ABC complete");
    // The second argument names identities that count as already satisfied. ABC then waits for
    // nothing, and the order by identity applies again.
    EXPECT_EQ(order(dependency_order({item("ABC", {"ZED"}), item("ZED", {})}, {"ZED"})), "ABC ZED complete");
    // A and B wait for each other and are never free, so the order holds just C and is flagged
    // incomplete. That flag is how a caller can tell a cycle from a finished order.
    EXPECT_EQ(order(dependency_order({item("A", {"B"}), item("B", {"A"}), item("C", {})}, {})), "C incomplete");
    // Naming A twice must not leave B waiting for a second A, and X, which is not in the list,
    // must not hold C back. A goes first, which frees B, and B sorts before C.
    EXPECT_EQ(order(dependency_order({item("B", {"A", "A"}), item("A", {}), item("C", {"X"})}, {})), "A B C complete");
}

TEST(ReleasePlan, ProjectsWithoutAValidContract) {
    TempDir tmp;
    std::filesystem::create_directories(tmp / "plain");
    auto plan = inspect_project(tmp / "plain");
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->status, "unsupported");
    EXPECT_EQ(attention_code(*plan), "missing-git-root");
    EXPECT_EQ(plan->attention->message, "Set up releases by preparing this folder as a Git project first.");
    EXPECT_FALSE(plan->visible);
    EXPECT_FALSE(plan->state_path);
    // rfind with position 0 can match just at the start, so this tests for the prefix.
    EXPECT_EQ(plan->snapshot.rfind("unsupported-", 0), 0u);
    EXPECT_EQ(plan->snapshot, ship_snapshot(tmp / "plain")->snapshot);
    // A folder that does not exist is an error with no plan at all, unlike an existing folder
    // without Git, which gets an unsupported plan.
    EXPECT_EQ(inspect_project(tmp / "nowhere").error(), "missing-project-root");

    Repo repo(tmp / "r");
    std::string one = repo.commit("one");
    plan = inspect_project(repo.path());
    EXPECT_EQ(attention_code(*plan), "release-not-configured");
    EXPECT_FALSE(plan->visible);
    EXPECT_FALSE(plan->state_path);

    // Even without a release contract, a waiting inbox makes the project visible, and its items
    // are still sorted and counted by disposition.
    write_inbox(repo / ".git", {{"B-1", one}, {"A-1", one}, {"C-1", one, "patch", {"x"}, {}, "deferred"},
                               {"D-1", one, "patch", {"x"}, {}, "excluded"}});
    // The counter is read just before the call, so the commits made by the fixture do not count.
    uint64_t before = git_processes_started();
    plan = inspect_project(repo.path());
    EXPECT_EQ(git_processes_started(), before);  // nothing asks git about items without a contract
    EXPECT_EQ(plan->status, "unsupported");
    EXPECT_TRUE(plan->visible);
    EXPECT_EQ(*plan->state_path, repo / ".git/kivo/release-inbox-v1.json");
    EXPECT_EQ(identities(plan->items), (std::vector<std::string>{"A-1", "B-1"}));
    EXPECT_EQ(plan->deferred_count, 1u);
    EXPECT_EQ(plan->excluded_count, 1u);
    EXPECT_FALSE(plan->current_version);
    EXPECT_FALSE(plan->contract);

    // An invalid contract and an invalid inbox: the inbox speaks first.
    repo.write("kivo.release.json", "{}");
    plan = inspect_project(repo.path());
    // A contract file that is there but does not hold a valid contract gives "ambiguous", which
    // sets it apart from a project that was never configured.
    EXPECT_EQ(plan->classification, "ambiguous");
    EXPECT_EQ(attention_code(*plan), "invalid-release-contract");
    write_file(repo / ".git/kivo/release-inbox-v1.json", "[]");
    plan = inspect_project(repo.path());
    EXPECT_EQ(attention_code(*plan), "invalid-inbox-state");
    EXPECT_EQ(plan->attention->message, "The release inbox is not valid JSON.");
}

TEST(ReleasePlan, StalePlansAndOverflowingVersions) {
    Project p;
    std::string one = p.branch("f1", "a.txt", "a\n");
    write_inbox(p.common, {{"APP-1", one, "major", {"a.txt"}}});
    GitContext ctx = git_context(p.repo.path()).value();
    ReleaseShipPlan plan = p.plan();
    ASSERT_EQ(plan.status, "ready");
    // Finishing a ready plan against a snapshot that differs from the project's turns it stale, so
    // that it cannot be acted on.
    auto stale = finish_plan(ctx, "another snapshot", plan);
    EXPECT_EQ(stale->status, "stale");
    EXPECT_EQ(stale->attention->code, "release-plan-changed");
    EXPECT_EQ(stale->attention->message, "The release inputs changed while Kivo was reading them. Refreshing the plan is required.");
    // The same mismatch on a plan that is already blocked: the status and the reason are kept,
    // because the reason tells the user more than a request to refresh would.
    ReleaseShipPlan blocked = plan;
    blocked.status = "blocked";
    blocked.attention = attention("dirty-worktree", "x");
    auto kept = finish_plan(ctx, "another snapshot", blocked);
    EXPECT_EQ(kept->status, "blocked");
    EXPECT_EQ(kept->attention->code, "dirty-worktree");
    EXPECT_EQ(kept->snapshot, plan.snapshot);

    // A major step from the largest major number would wrap: the plan stops instead.
    const std::string top = "18446744073709551615.0.0";
    // The version is written to package.json, Cargo.toml and Cargo.lock alike and then tagged, so
    // the project agrees with itself and the overflow is what remains to block the plan.
    p.repo.write("package.json", R"({"name": "demo", "version": ")" + top + R"(", "scripts": {"release": "node scripts/release.mjs"}})");
    p.repo.write("Cargo.toml", "[package]\nname = \"demo\"\nversion = \"" + top + "\"\n");
    p.repo.write("Cargo.lock", "[[package]]\nname = \"demo\"\nversion = \"" + top + "\"\n");
    p.repo.commit("huge version");
    p.repo.git({"tag", "v" + top});
    p.repo.git({"checkout", "-q", "f1"});
    // The branch was made off v1.2.0. It has to be moved on top of the new tag, or the candidate
    // would be off the current release line and another code could be reported.
    p.repo.git({"rebase", "-q", "main"});
    std::string rebased = p.repo.head();
    p.repo.git({"checkout", "-q", "main"});
    // Rebasing gave the commit a new hash, so the inbox has to be written again with it.
    write_inbox(p.common, {{"APP-1", rebased, "major", {"a.txt"}}});
    plan = p.plan();
    EXPECT_EQ(plan.status, "blocked");
    EXPECT_EQ(attention_code(plan), "version-overflow");
    // No version can be proposed, but the impact is still reported, so the user can see which step
    // caused the overflow.
    EXPECT_FALSE(plan.proposed_version);
    EXPECT_EQ(*plan.semver_impact, "major");
}

TEST(ReleasePlan, LastReleaseFromShipRecords) {
    Project p;
    GitContext ctx = git_context(p.repo.path()).value();
    std::string first = p.repo.head();
    std::string second = p.repo.commit("1.3.0");
    p.repo.git({"tag", "v1.3.0"});
    // Builds a record that counts as a finished ship. The cases below each change one thing about
    // it, so a rejected record can be traced to that change. The run id is derived from the root,
    // snapshot and version, which gives each version its own.
    auto record = [&](const std::string& version, const std::string& commit, uint64_t at) {
        ReleaseRunStatus r;
        r.run_id = run_id("ship", run_fingerprint(ctx.root, "s-" + version, version));
        r.root = ctx.root;
        r.snapshot = "s-" + version;
        r.version = version;
        r.status = "shipped";
        r.phase = version + " shipped";
        r.kind = "ship";
        r.stage = "complete";
        r.updated_at = at;
        r.released_at = at;
        r.release_commit = commit;
        ReleaseNote n;
        n.identity = "N-1@" + commit;
        r.notes = {n};
        return r;
    };
    // Gives version@time, which tells two records of the same version apart, or "none" when no
    // record qualifies.
    auto last = [&] {
        auto r = last_release(ctx, "v");
        return r ? r->version + "@" + std::to_string(r->released_at) : "none";
    };
    EXPECT_EQ(last(), "none");
    ASSERT_TRUE(write_run_status(ctx, record("1.2.0", first, 1000)));
    ASSERT_TRUE(write_run_status(ctx, record("1.3.0", second, 2000)));
    EXPECT_EQ(last(), "1.3.0@2000");
    EXPECT_EQ(p.plan().last_release->version, "1.3.0");

    // A moved tag, empty notes or a check record do not count.
    p.repo.git({"tag", "-f", "v1.3.0", first});
    // The 1.3.0 record names the second commit, but its tag now points at the first. The record no
    // longer matches its tag, so the older 1.2.0 record is the answer until the tag is put back.
    EXPECT_EQ(last(), "1.2.0@1000");
    p.repo.git({"tag", "-f", "v1.3.0", second});
    ReleaseRunStatus empty = record("1.4.0", second, 3000);
    empty.notes.clear();
    // The v1.4.0 tag is correct, so the missing notes are what keeps this newer record from
    // winning.
    p.repo.git({"tag", "v1.4.0", second});
    ASSERT_TRUE(write_run_status(ctx, empty));
    ReleaseRunStatus check = record("1.4.0", second, 4000);
    // Without its own run id this record would have the same id as the one written just before it.
    // Its notes and tag are in order, which leaves its kind as the reason to pass it over.
    check.run_id = run_id("check", 7);
    check.kind = "check";
    ASSERT_TRUE(write_run_status(ctx, check));
    EXPECT_EQ(last(), "1.3.0@2000");
    // Among more than a hundred records the newest still wins.
    for (int i = 0; i < 120; ++i) {
        // These records have times from 10 to 129, all older than the real ship at 2000, and each
        // gets a run id of its own, so they pile up instead of replacing one another.
        ReleaseRunStatus failed = record("1.3.0", second, 10 + i);
        failed.run_id = run_id("ship", 1000 + i);
        failed.status = "failed";
        ASSERT_TRUE(write_run_status(ctx, failed));
    }
    EXPECT_EQ(last(), "1.3.0@2000");
    // An unreadable record is skipped; the newest readable one still wins.
    write_file(ctx.common_dir + "/kivo/release-runs-v1/" + run_id("ship", 99) + ".json", "{");
    EXPECT_EQ(last(), "1.3.0@2000");
}

namespace {

constexpr uid_t kNobody = test_support::kUser;

// Hands a folder and everything below it to one user, with the same number used for the group.
// lchown changes a symbolic link itself and not what it points to, so nothing outside the folder
// changes hands. A failed ASSERT leaves just this helper; the calling test goes on.
void chown_all(const std::string& folder, uid_t uid) {
    ASSERT_EQ(::lchown(folder.c_str(), uid, uid), 0) << folder;
    for (auto& e : std::filesystem::recursive_directory_iterator(folder))
        ASSERT_EQ(::lchown(e.path().c_str(), uid, uid), 0) << e.path();
}

// What `see` answers when worked out by the unprivileged user, in a child that drops to that
// user: the superuser may write anywhere. git is told the repository is safe to read, as a user
// who opens another account's repository tells it.
std::string as_nobody(const std::string& home, const std::function<std::string()>& see) {
    // The environment is changed inside the callback, so it applies to the child and does not leak
    // into later tests. Git takes the setting from the numbered GIT_CONFIG variables, so no config
    // file has to be written for the other user.
    return test_support::as_user([&] {
        ::setenv("HOME", home.c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
        ::setenv("GIT_CONFIG_COUNT", "1", 1);
        ::setenv("GIT_CONFIG_KEY_0", "safe.directory", 1);
        ::setenv("GIT_CONFIG_VALUE_0", "*", 1);
        return see();
    });
}

// The plan as "status code message".
std::string plan_summary(const std::string& root) {
    // Flattens each outcome to one line of text, because a string is all that comes back from the
    // child. An inspection that fails is marked with "error", so it cannot be taken for a status.
    auto plan = inspect_project(root);
    if (!plan) return "error " + plan.error();
    if (plan->attention) return plan->status + " " + plan->attention->code + " " + plan->attention->message;
    return plan->status + " none";
}

// The plan as the unprivileged user sees it.
std::string plan_as_nobody(const std::string& root, const std::string& home) {
    return as_nobody(home, [&] { return plan_summary(root); });
}

}  // namespace

// A repository the user can read but not write (another account's, a read-only mount) would
// plan "ready" and then fail every check, ship and inbox change with a bare OS error: the plan
// is blocked instead and names the folder.
TEST(ReleasePlan, AGitFolderTheUserCannotWriteBlocksThePlan) {
    // Changing a file's owner needs the superuser, so the test is skipped for anyone else.
    if (::geteuid() != 0) GTEST_SKIP() << "needs to hand the repository to another user";
    struct Case {
        std::string_view name;
        bool given;             // the whole project is handed to the user
        std::string_view kept;  // a folder below it that stays the superuser's
        // {common} stands for the project's Git folder, whose path is not known until the
        // temporary project exists.
        std::string_view expected;
    };
    const Case cases[] = {
        {"another account's repository", false, "", "blocked unwritable-git-dir {common}"},
        {"the git folder", true, ".git", "blocked unwritable-git-dir {common}"},
        // The run records' folder, made by a ship that ran under another account.
        {"the run records' folder", true, ".git/kivo/release-runs-v1",
         "blocked unwritable-git-dir {common}/kivo/release-runs-v1"},
        {"the user's own repository", true, "", "ready none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Project p;
        std::string one = p.branch("f1", "a.txt", "a\n");
        write_inbox(p.common, {{"APP-1", one, "patch", {"a.txt"}}});
        // Made in every case, so the folder is there to be handed over or kept back, and the last
        // case shows that its presence alone does not block.
        std::filesystem::create_directories(p.common + "/kivo/release-runs-v1");
        // For the superuser, who may write anywhere, the project is ready.
        ASSERT_EQ(p.plan().status, "ready") << attention_code(p.plan());
        // The other user must be able to pass through the temporary folder to reach the project.
        // This mode lets them enter and read it but not write to it.
        ASSERT_EQ(::chmod(p.tmp.path().c_str(), 0755), 0);
        // First everything is handed over, then one folder is taken back. In the other order the
        // recursive change would undo the exception.
        if (c.given) chown_all(p.repo.path(), kNobody);
        if (!c.kept.empty()) {
            // This changes the one folder and not its contents, so the check has to notice a
            // single unwritable folder among writable ones.
            ASSERT_EQ(::lchown((p.repo / std::string(c.kept)).c_str(), 0, 0), 0);
        }
        std::string expected(c.expected);
        // The 8 is the length of "{common}". The last case has no placeholder and is left as it
        // is.
        if (auto at = expected.find("{common}"); at != std::string::npos)
            expected.replace(at, 8, p.common);
        EXPECT_EQ(plan_as_nobody(p.repo.path(), p.tmp / "home"), expected);
    }
}

// The release is made from the project's HEAD: a change kept for later whose commit HEAD already
// holds goes out all the same, so the plan lists it with the release, its note saying why.
TEST(ReleasePlan, AChangeKeptForLaterThatHeadAlreadyHoldsGoesOut) {
    Project p;
    std::string held = p.branch("fh", "h.txt", "h\n");
    std::string active = p.branch("fa", "a.txt", "a\n");
    // Project::branch returns to main each time, so this commit lands on main itself. The two
    // branches above started at the tag and do not contain it, nor does HEAD contain them.
    std::string landed = p.repo.commit_file("l.txt", "l\n", "landed on main");  // below HEAD
    write_inbox(p.common, {{"HELD-1", held, "patch", {"h.txt"}, {}, "deferred"},
                           {"LAND-1", landed, "minor", {"l.txt"}, {}, "deferred"},
                           {"ACT-1", active, "patch", {"a.txt"}}});
    ReleaseShipPlan plan = p.plan();
    EXPECT_EQ(plan.status, "ready") << attention_code(plan);
    EXPECT_EQ(identities(plan.items), (std::vector<std::string>{"ACT-1", "LAND-1"}));
    EXPECT_EQ(identities(plan.deferred_items), std::vector<std::string>{"HELD-1"});
    // LAND-1 is marked deferred in the inbox but is counted as part of the release, so it must not
    // be counted here as well.
    EXPECT_EQ(plan.deferred_count, 1u);
    EXPECT_EQ(*plan.proposed_version, "1.3.0");  // its minor change goes out too
    ASSERT_EQ(plan.notes.size(), 2u);
    EXPECT_FALSE(plan.notes[0].deferred_in_project);
    EXPECT_TRUE(plan.notes[1].deferred_in_project);
    // The field is left out when false rather than written as false, so ordinary notes keep their
    // shorter form.
    EXPECT_FALSE(to_json(plan.notes[0]).contains("deferredInProject"));
    EXPECT_EQ(to_json(plan.notes[1])["deferredInProject"], true);
    // Read back from a run record as it was written.
    EXPECT_EQ(note_from_json(to_json(plan.notes[1]))->deferred_in_project, true);

    // Merged into HEAD later, the held change goes out as well.
    p.repo.git({"merge", "-q", "--no-ff", "--no-edit", "fh"});
    plan = p.plan();
    // HELD-1 moves over although its inbox entry still says deferred: what HEAD contains decides,
    // and the inbox was not touched between the two plans.
    EXPECT_EQ(identities(plan.items), (std::vector<std::string>{"ACT-1", "HELD-1", "LAND-1"}));
    EXPECT_TRUE(plan.deferred_items.empty());
    EXPECT_EQ(plan.deferred_count, 0u);
}

// A tag of the version the plan proposes stops the ship at its verification; the plan says so
// first, naming the tag, so that no ship is tried.
TEST(ReleasePlan, AnExistingTagOfTheProposedVersionBlocks) {
    Project p;
    std::string one = p.branch("f1", "a.txt", "a\n");
    write_inbox(p.common, {{"APP-1", one, "patch", {"a.txt"}}});
    p.repo.git({"tag", "v1.3.0"});  // another version's tag is no obstacle
    ASSERT_EQ(p.plan().status, "ready");
    p.repo.git({"tag", "v1.2.1"});  // made by hand on the released commit
    // A patch step from 1.2.0 gives 1.2.1, which is the version of the tag just made.
    ReleaseShipPlan plan = p.plan();
    EXPECT_EQ(plan.status, "blocked");
    ASSERT_TRUE(plan.attention);
    EXPECT_EQ(plan.attention->code, "release-tag-already-exists");
    EXPECT_EQ(plan.attention->message, "v1.2.1 already exists in this project, so 1.2.1 cannot be released under that tag.");
    EXPECT_EQ(*plan.proposed_version, "1.2.1");
    // The change stays listed and the version stays proposed, so a blocked plan still shows what
    // the release would hold.
    EXPECT_EQ(identities(plan.items), std::vector<std::string>{"APP-1"});
}

// Once the folder is writable again the plan is read anew: the project's snapshot, which the
// page polls to know when to, moves with the folder's writability.
TEST(ReleasePlan, AGitFolderMadeWritableAgainMovesTheSnapshot) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs to hand the repository to another user";
    Project p;
    std::string one = p.branch("f1", "a.txt", "a\n");
    write_inbox(p.common, {{"APP-1", one, "patch", {"a.txt"}}});
    ASSERT_EQ(::chmod(p.tmp.path().c_str(), 0755), 0);
    chown_all(p.repo.path(), kNobody);
    // Runs in the child and returns the project's snapshot, a space and the plan's summary. Both
    // are read by the unprivileged user, since the superuser would find the folder writable either
    // way.
    auto seen = [&] {
        return as_nobody(p.tmp / "home", [&] {
            auto context = git_context(p.repo.path());
            // The error is wrapped in a Result so that both branches of the conditional have the
            // same type. A failure then appears as text in the comparison below.
            auto snapshot = context ? project_snapshot(*context) : base::Result<std::string>(context.error());
            return (snapshot ? *snapshot : snapshot.error()) + " " + plan_summary(p.repo.path());
        });
    };
    // Just the Git folder itself goes back to the superuser; its contents and the worktree stay
    // with the user. No file is edited between the two readings, so ownership is the one thing
    // that differs.
    ASSERT_EQ(::lchown(p.common.c_str(), 0, 0), 0);
    std::string blocked = seen();
    // The snapshot takes up 16 characters and the space one more, so the summary starts at index
    // 17.
    EXPECT_EQ(blocked.substr(17), "blocked unwritable-git-dir " + p.common);
    ASSERT_EQ(::lchown(p.common.c_str(), kNobody, kNobody), 0);
    std::string ready = seen();
    EXPECT_EQ(ready.substr(17), "ready none");
    // Compares the 16 characters of the snapshots alone. The summaries differ anyway, so comparing
    // the whole strings would prove nothing about the snapshot.
    EXPECT_NE(ready.substr(0, 16), blocked.substr(0, 16));
}
