// The staging worktree: the contract's staging links, stacking the selected changes (fast-forward
// or one merge with the fixed identity), the linked folders, and removal only while unchanged.
#include <gtest/gtest.h>

#include "release/runs/progress.h"
#include "release/runs/staging.h"
#include "runs_project.h"

using namespace release;
using namespace release_test;

namespace {

// A project with its selected changes and one run to stage. Members are initialised in the order
// they are declared and build on those above: the registry takes the project's settings, the
// context its root, and the run needs both. `project` has to stay first.
struct Staging {
    explicit Staging(std::vector<std::string> changes = {"fix-1"}) : project(changes) {}
    RunsProject project;
    ReleaseRunRegistry runs{project.settings()};
    GitContext context = *git_context(project.root);
    RunRef run{runs, context, "check-00000000000000c1"};
    // Prepares a check from a fresh plan, handing on that plan's snapshot and proposed version. It
    // throws because gtest's ASSERT macros only work in functions returning void; gtest reports
    // the exception as a failure of the calling test.
    PreparedReleaseCheck prepared() {
        ReleaseShipPlan plan = project.plan();
        auto p = prepare_release_command(project.root, plan.snapshot, plan.proposed_version.value_or(""), "verify");
        if (!p) throw std::runtime_error("prepare: " + p.error());
        return *p;
    }
};

}  // namespace

TEST(ReleaseStaging, StagingLinksOfTheContract) {
    RunsProject p;
    std::filesystem::create_directories(p.root + "/node_modules");
    std::filesystem::create_directories(p.root + "/dist");
    write_file(p.root + "/.gitignore", "deps/\nnode_modules/\ndist/\n");
    write_file(p.root + "/tracked/keep.txt", "x");
    // The commit makes `tracked/keep.txt` known to git, which the "tracked" case depends on, while
    // `node_modules` and `dist` stay out through the new ignore rules.
    p.commit("ignore more");
    struct Case {
        std::string name, staging;
        std::variant<std::vector<std::string>, std::string> result;
    };
    using List = std::vector<std::string>;
    // A malformed section or entry gives `invalid-release-staging`; a well-formed text naming a
    // place that may not be linked gives `unsafe-release-staging-link`. Accepted links come back
    // sorted and unique but otherwise as written: `deps/./x` keeps its inner dot, though `./deps`
    // is refused.
    const std::vector<Case> cases{
        {"no staging section", "", List{}},
        {"empty links", R"({"links":[]})", List{}},
        {"sorted, repeats dropped", R"({"links":["node_modules","dist","node_modules"]})", List{"dist", "node_modules"}},
        {"a dot inside is read away", R"({"links":["deps/./x"]})", List{"deps/./x"}},
        {"nine entries", R"({"links":["a","b","c","d","e","f","g","h","i"]})", std::string("invalid-release-staging")},
        {"not an object", R"(["deps"])", std::string("invalid-release-staging")},
        {"a number", R"({"links":[7]})", std::string("invalid-release-staging")},
        {"empty text", R"({"links":[""]})", std::string("invalid-release-staging")},
        {"a lone dot", R"({"links":["."]})", std::string("invalid-release-staging")},
        {"climbs out", R"({"links":["../x"]})", std::string("unsafe-release-staging-link")},
        {"leading dot component", R"({"links":["./deps"]})", std::string("unsafe-release-staging-link")},
        {"absolute", R"({"links":["/tmp"]})", std::string("unsafe-release-staging-link")},
        {"two dots inside", R"({"links":["deps/../deps"]})", std::string("unsafe-release-staging-link")},
        {"tracked", R"({"links":["tracked"]})", std::string("unsafe-release-staging-link")},
        {"not ignored", R"({"links":["scripts"]})", std::string("unsafe-release-staging-link")},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Json contract = Json::object();
        // An empty text leaves the key out altogether, a different input from `{"links":[]}`; both
        // must give an empty list.
        if (!k.staging.empty()) contract["staging"] = Json::parse(k.staging);
        auto links = parse_staging_links(p.root, contract);
        if (std::holds_alternative<List>(k.result)) {
            ASSERT_TRUE(links) << links.error();
            EXPECT_EQ(*links, std::get<List>(k.result));
        } else {
            // An unexpected success shows up as "ok" against the expected code, so `error()` is
            // only asked of a failed result.
            EXPECT_EQ(links.ok() ? "ok" : links.error(), std::get<std::string>(k.result));
        }
    }
}

TEST(ReleaseStaging, StacksChangesAndLinksFolders) {
    Staging s({"fix-1", "fix-2"});
    write_file(s.project.root + "/deps/lib.txt", "dependency");
    PreparedReleaseCheck p = s.prepared();
    ASSERT_EQ(p.items.size(), 2u);
    p.items.push_back(p.items.front());  // already contained by then: skipped without a merge
    auto w = prepare_staging_workspace(p, s.run);
    ASSERT_TRUE(w) << w.error();
    EXPECT_EQ(*w, s.project.worktree(s.run.run_id));

    // The first change fast-forwards, the second is merged by the fixed identity, without editor.
    std::string head = git_in(*w, {"rev-parse", "HEAD"});
    // With `fix-1` fast-forwarded, HEAD is the one merge commit: its first parent is the first
    // change itself, its second parent the second change.
    EXPECT_EQ(git_in(*w, {"rev-parse", "HEAD^1"}), s.project.commits[0]);
    EXPECT_EQ(git_in(*w, {"rev-parse", "HEAD^2"}), s.project.commits[1]);
    EXPECT_EQ(git_in(*w, {"log", "-1", "--format=%cn <%ce>"}), "Kivo Release <release@kivo.invalid>");
    // The merge, the two changes and one commit beneath them make four. A merge commit for the
    // repeated first item would make five.
    EXPECT_EQ(git_in(*w, {"rev-list", "--count", "HEAD"}), "4");
    // The linked folder is the project's own, and git's view of the worktree leaves it out.
    EXPECT_EQ(read_file(*w + "/deps/lib.txt"), "dependency");
    EXPECT_EQ(std::filesystem::read_symlink(*w + "/deps"), s.project.root + "/deps");
    // A directory-only ignore pattern like `deps/` does not match a symlink, so plain git status
    // lists the link as untracked. `staging_status` has to leave it out, or a worktree with a link
    // would look changed from the start.
    EXPECT_NE(git_in(*w, {"status", "--porcelain"}).find("?? deps"), std::string::npos);
    EXPECT_EQ(*staging_status(*w, s.project.root), "");
    write_file(*w + "/stray.txt", "x");
    EXPECT_EQ(*staging_status(*w, s.project.root), "?? stray.txt\n");
    std::filesystem::remove(*w + "/stray.txt");

    // A second preparation of the same run changes nothing.
    EXPECT_EQ(prepare_staging_workspace(p, s.run).error(), "release-preview-needs-recovery");
    EXPECT_EQ(git_in(*w, {"rev-parse", "HEAD"}), head);
}

TEST(ReleaseStaging, LinkPlacesThatAreRefused) {
    struct Case {
        std::string name;
        std::string link;
        // Runs after the check is prepared and before the worktree is, so it changes what the
        // linking step finds.
        std::function<void(const std::string& root)> arrange;
        std::string error;  // empty: prepared, the link skipped
    };
    // `web/node_modules` exists in the project but is in no commit, so the worktree has no `web`
    // to hold the link. `scripts` is checked out there, so its place is taken.
    const std::vector<Case> cases{
        {"the project has no such folder", "deps", [](const std::string& root) { std::filesystem::remove_all(root + "/deps"); }, ""},
        {"the project's entry is a file", "deps",
         [](const std::string& root) {
             std::filesystem::remove_all(root + "/deps");
             write_file(root + "/deps", "file");
         },
         "invalid-release-staging-link"},
        {"the parent is missing in the worktree", "web/node_modules",
         [](const std::string& root) { std::filesystem::create_directories(root + "/web/node_modules"); },
         "unsafe-release-staging-link"},
        {"something is already there", "scripts", [](const std::string&) {}, "unsafe-release-staging-link"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // Each case needs a fresh project: `arrange` may alter its folders, and a second
        // preparation of one run is refused with `release-preview-needs-recovery`.
        Staging s;
        PreparedReleaseCheck p = s.prepared();
        k.arrange(s.project.root);
        p.staging_links = {k.link};
        auto w = prepare_staging_workspace(p, s.run);
        EXPECT_EQ(w.ok() ? "" : w.error(), k.error);
    }
}

TEST(ReleaseStaging, RemovesOnlyItsOwnUnchangedWorktree) {
    Staging s;
    PreparedReleaseCheck p = s.prepared();
    auto w = prepare_staging_workspace(p, s.run);
    ASSERT_TRUE(w) << w.error();
    const std::string id = s.run.run_id;

    remove_pristine_staging_workspace(s.context, "check-00000000000000c2", *w, p.staging_links);  // not its path
    EXPECT_TRUE(exists(*w));
    write_file(*w + "/CHANGELOG.md", "changed");
    remove_pristine_staging_workspace(s.context, id, *w, p.staging_links);
    EXPECT_TRUE(exists(*w));
    // Restoring the file makes the worktree count as unchanged again; the `deps` link still in it
    // does not matter, as `staging_links` names it.
    git_in(*w, {"checkout", "--", "CHANGELOG.md"});
    remove_pristine_staging_workspace(s.context, id, *w + "/", p.staging_links);  // equal as a path
    EXPECT_FALSE(exists(*w));
    EXPECT_TRUE(exists(s.project.root + "/deps"));  // the link went, not the folder
    // With the worktree gone, the same run id may be tried again.
    EXPECT_TRUE(failed_run_can_retry(s.context, id));

    // A link in the worktree's place is never removed.
    std::filesystem::create_directories(s.project.tmp / "elsewhere");
    ::symlink((s.project.tmp / "elsewhere").c_str(), w->c_str());
    remove_pristine_staging_workspace(s.context, id, *w, p.staging_links);
    EXPECT_TRUE(exists(*w));
}
