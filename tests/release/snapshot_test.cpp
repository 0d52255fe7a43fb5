/*
 * Checks the fingerprint `ship_snapshot` takes of a project: equal while its inputs rest,
 * different once one of them changes, and an error for a source it will not read. The tests build
 * a temporary repository or plain folder, take a value through `snap`, alter something and take it
 * again. Steps within a test build on each other, so their order counts.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include "release/plan.h"
#include "release/snapshot.h"
#include "repo.h"

using namespace release;
using namespace release_test;

namespace {

// Folds a failure into the returned text, so values and errors compare alike. Two equal errors
// also compare equal, which is why the stability test first asserts the 16-character length.
std::string snap(const std::string& root) {
    auto s = ship_snapshot(root);
    return s ? s->snapshot : "error: " + s.error();
}

void set_mtime(const std::string& path, time_t when) {
    struct utimbuf t{when, when};
    ::utime(path.c_str(), &t);
}

}  // namespace

TEST(ReleaseSnapshot, StableWhileNothingChanges) {
    TempDir tmp;
    ProjectRepo repo(tmp / "p");
    std::string first = snap(repo.path());
    ASSERT_EQ(first.size(), 16u) << first;
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(snap(repo.path()), first);
    // Inspecting the project (git status included) must not touch what the snapshot reads.
    ASSERT_TRUE(inspect_project(repo.path()));
    // Git status can rewrite the index when it refreshes its cached file data. The index's size
    // and time are stamped, so an inspection that let this happen would change the snapshot.
    EXPECT_EQ(snap(repo.path()), first);
    // An unstaged edit of a tracked file changes nothing that is stamped.
    repo.write("CHANGELOG.md", "# Changelog\n\n## Unreleased\n\n- Edited.\n");
    EXPECT_EQ(snap(repo.path()), first);
    EXPECT_EQ(snap(repo / "scripts"), first);  // a subfolder answers for the whole repository
    EXPECT_EQ(ship_snapshot(repo / "scripts")->root, repo.path());
}

TEST(ReleaseSnapshot, EachInputChangesIt) {
    TempDir tmp;
    ProjectRepo repo(tmp / "p");
    const std::string inbox = repo / ".git/kivo/release-inbox-v1.json";
    // The cases run in order on one repository, each starting where the last one stopped: "index
    // size" stages the edit that "branch ref" commits. `topic` and the detached HEAD stand at
    // main's commit, so the checkouts can carry the uncommitted edit along.
    struct Case {
        std::string name;
        std::function<void()> change;
    } cases[] = {
        {"contract", [&] { repo.write("kivo.release.json", read_file(repo / "kivo.release.json") + " "); }},
        {"package.json", [&] { repo.write("package.json", read_file(repo / "package.json") + "\n"); }},
        {"inbox appears", [&] { write_file(inbox, "{}"); }},
        {"inbox content", [&] { write_file(inbox, "{ }"); }},
        {"index size", [&] { repo.git({"add", "CHANGELOG.md"}); }},
        {"index time", [&] { set_mtime(repo / ".git/index", 1600000000); }},
        {"branch ref", [&] { repo.git({"commit", "-q", "-m", "next"}); }},
        {"HEAD text", [&] { repo.git({"checkout", "-q", "-b", "topic"}); }},
        {"detached HEAD", [&] { repo.git({"checkout", "-q", "--detach"}); }},
        {"back on a branch", [&] { repo.git({"checkout", "-q", "main"}); }},
        // A ref only in packed-refs counts as absent; a new commit writes the loose file again.
        {"packed ref", [&] { repo.git({"pack-refs", "--all"}); }},
        {"loose ref after packing", [&] { repo.commit("after packing"); }},
        {"contract removed", [&] { std::filesystem::remove(repo / "kivo.release.json"); }},
    };
    std::string before = snap(repo.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // `before` is not taken again after this edit: an unstaged edit is not stamped, so a
        // difference can only come from `change()`. The edit gives the index case something to
        // stage.
        repo.write("CHANGELOG.md", "# Changelog\n\n## Unreleased\n\n- " + c.name + "\n");
        c.change();
        std::string after = snap(repo.path());
        EXPECT_NE(after, before);
        EXPECT_EQ(snap(repo.path()), after);
        before = after;
    }
}

TEST(ReleaseSnapshot, LinkedWorktreeReadsOwnHeadAndSharedInbox) {
    TempDir tmp;
    ProjectRepo repo(tmp / "p");
    repo.git({"worktree", "add", "-q", "-b", "wt", tmp / "w"});
    std::string w = snap(tmp / "w");
    EXPECT_NE(w, snap(repo.path()));
    write_file(repo / ".git/kivo/release-inbox-v1.json", "{}");  // shared by every worktree
    std::string after_inbox = snap(tmp / "w");
    EXPECT_NE(after_inbox, w);
    set_mtime(repo / ".git/index", 1600000000);  // the main checkout's index is not this one's
    EXPECT_EQ(snap(tmp / "w"), after_inbox);
    // The commit moves `wt`, whose ref lives in the shared git directory and not in the worktree's
    // own, so both places have to be read.
    git_in(tmp / "w", {"commit", "-q", "--allow-empty", "-m", "in the worktree"});
    EXPECT_NE(snap(tmp / "w"), after_inbox);
}

TEST(ReleaseSnapshot, SizeLimitsAndUnsafeSources) {
    TempDir tmp;
    ProjectRepo repo(tmp / "p");
    const std::string contract = repo / "kivo.release.json";
    // 262144 bytes (256 KiB) is the last size accepted; one more is refused. Blanks alone are not
    // valid JSON, so the snapshot does not depend on the contract parsing.
    repo.write("kivo.release.json", std::string(262144, ' '));
    EXPECT_EQ(snap(repo.path()).size(), 16u);
    repo.write("kivo.release.json", std::string(262145, ' '));
    EXPECT_EQ(snap(repo.path()), "error: unsafe-release-source: " + contract);
    std::filesystem::remove(contract);
    write_file(tmp / "outside.json", "{}");
    std::filesystem::create_symlink(tmp / "outside.json", contract);
    EXPECT_EQ(snap(repo.path()), "error: unsafe-release-source: " + contract);
    std::filesystem::remove(contract);
    std::filesystem::create_directories(repo / ".git/kivo/release-inbox-v1.json");
    EXPECT_EQ(snap(repo.path()), "error: unsafe-release-source: " + repo / ".git/kivo/release-inbox-v1.json");
    std::filesystem::remove(repo / ".git/kivo/release-inbox-v1.json");
    std::filesystem::rename(repo / ".git/index", repo / ".git/index.real");
    std::filesystem::create_directory(repo / ".git/index");
    EXPECT_EQ(snap(repo.path()), "error: unsafe-release-source: " + repo / ".git/index");
    std::filesystem::remove(repo / ".git/index");
    std::string no_index = snap(repo.path());
    EXPECT_EQ(no_index.size(), 16u);  // an absent index is part of the fingerprint
    std::filesystem::rename(repo / ".git/index.real", repo / ".git/index");
    EXPECT_NE(snap(repo.path()), no_index);

    // These bytes are not valid UTF-8. The step stays last, as git cannot use the repository
    // afterwards.
    write_file(repo / ".git/HEAD", "\xff\xfe");
    EXPECT_EQ(snap(repo.path()), "error: unreadable-git-head");
}

// Moving the folder leaves the contents and times of the files inside alone, so the path is what
// differs; moving it back gives the first value again.
TEST(ReleaseSnapshot, AnotherLocationGivesAnotherSnapshot) {
    TempDir tmp;
    ProjectRepo repo(tmp / "p");
    std::string here = snap(repo.path());
    std::filesystem::rename(repo.path(), tmp / "q");
    EXPECT_NE(snap(tmp / "q"), here);
    std::filesystem::rename(tmp / "q", repo.path());
    EXPECT_EQ(snap(repo.path()), here);
}

TEST(ReleaseSnapshot, FolderWithoutRepository) {
    TempDir tmp;
    std::filesystem::create_directories(tmp / "plain");
    const std::string plain = tmp / "plain";
    set_mtime(plain, 1600000000);
    std::string first = snap(plain);
    ASSERT_EQ(first.rfind("unsupported-", 0), 0u) << first;
    // The 12 characters of `unsupported-` and 16 more.
    EXPECT_EQ(first.size(), 28u);
    EXPECT_EQ(snap(plain), first);
    EXPECT_EQ(ship_snapshot(plain)->root, plain);
    std::string before = first;
    for (const std::string name : {"package.json", "kivo.release.json"}) {
        write_file(plain + "/" + name, "{}");
        set_mtime(plain, 1600000000);  // only the new file itself can tell
        std::string after = snap(plain);
        EXPECT_NE(after, before) << name;
        before = after;
    }
    write_file(plain + "/other.txt", "x");  // seen through the folder's modification time
    set_mtime(plain, 1600000002);
    EXPECT_NE(snap(plain), before);
    before = snap(plain);
    std::filesystem::remove(plain + "/other.txt");
    // One second earlier than the last stamp still counts: the time has to differ, not to be
    // newer.
    set_mtime(plain, 1600000001);
    EXPECT_NE(snap(plain), before);
    // A linked `.git` is an error, not a reason to treat the folder as one without a repository.
    std::filesystem::create_directory_symlink(tmp.path(), plain + "/.git");
    EXPECT_EQ(snap(plain), "error: unsafe-release-source: " + plain + "/.git");
    EXPECT_EQ(snap(tmp / "missing"), "error: missing-project-root");
    EXPECT_EQ(unsupported_project_snapshot(plain + "/package.json").error(), "invalid-project-root");
}
