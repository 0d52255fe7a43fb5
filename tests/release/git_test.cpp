/*
 * Checks how a folder is resolved to its repository's git folders, and how git commands are
 * started and their results handed back. The folder tests build real repositories or hand-made
 * ".git" entries in a temporary directory, then compare the resolved paths or the error code. The
 * runner tests use real git first, then a shell script put in its place on PATH, which echoes the
 * arguments and environment it received so that they can be compared as text.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "release/git.h"
#include "repo.h"

using namespace release;
using namespace release_test;

namespace {

// Folds success and failure into one string, so a table row can expect "ok" or an error code in
// the same column.
std::string context_error(const std::string& root) {
    auto c = git_context(root);
    return c ? "ok" : c.error();
}

// Puts a fake `git` first on PATH for one scope.
class FakeGit {
public:
    // The old PATH is saved in the initialiser, before the body changes it. It also stays behind
    // the fake's folder, so other programs are still found.
    FakeGit(const TempDir& dir, const std::string& script) : m_old(::getenv("PATH")) {
        write_file(dir / "bin/git", "#!/bin/sh\n" + script);
        ::chmod((dir / "bin/git").c_str(), 0755);
        ::setenv("PATH", (dir / "bin:" + m_old).c_str(), 1);
    }
    ~FakeGit() { ::setenv("PATH", m_old.c_str(), 1); }

private:
    std::string m_old;
};

}  // namespace

TEST(GitContext, FindsTheRepositoryAboveASubfolder) {
    TempDir tmp;
    Repo repo(tmp / "r");
    std::filesystem::create_directories(repo / "a/b");
    auto c = git_context(repo / "a/b/.");
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(c->root, repo.path());
    EXPECT_EQ(c->git_dir, repo / ".git");
    EXPECT_EQ(c->common_dir, c->git_dir);  // no commondir file
}

TEST(GitContext, LinkedWorktreeHasItsOwnGitDirAndTheSharedCommonDir) {
    TempDir tmp;
    Repo repo(tmp / "r");
    repo.commit("one");
    // The commit made just before gives the new worktree something to check out.
    repo.git({"worktree", "add", "-q", tmp / "w"});
    auto c = git_context(tmp / "w");
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(c->root, tmp / "w");
    EXPECT_EQ(c->git_dir, repo / ".git/worktrees/w");
    EXPECT_EQ(c->common_dir, repo / ".git");
}

TEST(GitContext, MarkerAndCommonDirRules) {
    TempDir tmp;
    Repo real(tmp / "real");
    // The slash binds tighter than the plus, so the path is joined first and the prefix is put
    // before it. The size rows pad this text with newlines up to the byte count they name.
    const std::string gitdir = "gitdir: " + real / ".git";
    struct Case {
        std::string name;
        std::function<void(const std::string&)> make;  // builds the ".git" entry in a folder
        std::string expected;
    } cases[] = {
        {"marker with blank lines around", [&](auto d) { write_file(d + "/.git", "\n  " + gitdir + "  \n\n"); }, "ok"},
        {"marker of exactly 4096 bytes", [&](auto d) { write_file(d + "/.git", gitdir + std::string(4096 - gitdir.size(), '\n')); }, "ok"},
        {"marker of 4097 bytes", [&](auto d) { write_file(d + "/.git", gitdir + std::string(4097 - gitdir.size(), '\n')); }, "invalid-git-marker"},
        {"no space after the colon", [&](auto d) { write_file(d + "/.git", "gitdir:" + real / ".git"); }, "invalid-git-marker"},
        {"prefix in capitals", [&](auto d) { write_file(d + "/.git", "GITDIR: " + real / ".git"); }, "invalid-git-marker"},
        {"marker not UTF-8", [&](auto d) { write_file(d + "/.git", "gitdir: \xff"); }, "unreadable-git-marker"},
        {"marker naming nothing", [&](auto d) { write_file(d + "/.git", "gitdir: nowhere"); }, "missing-git-dir"},
        {"relative marker", [&](auto d) { write_file(d + "/.git", "gitdir: ../real/.git"); }, "ok"},
        {"symbolic link to a real git dir", [&](auto d) { std::filesystem::create_directory_symlink(real / ".git", d + "/.git"); }, "unsafe-git-marker"},
        {"a pipe", [&](auto d) { ::mkfifo((d + "/.git").c_str(), 0600); }, "invalid-git-marker"},
        {"commondir that is a folder", [&](auto d) {
             // Creating the nested path makes ".git" a real folder too, so the marker rules are
             // passed and the failure comes from reading commondir.
             std::filesystem::create_directories(d + "/.git/commondir");
         }, "unreadable-git-common-dir"},
        {"commondir not UTF-8", [&](auto d) { write_file(d + "/.git/commondir", "\xfe"); }, "unreadable-git-common-dir"},
        {"commondir naming nothing", [&](auto d) { write_file(d + "/.git/commondir", "../../nowhere\n"); }, "missing-git-common-dir"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The counter gives each row an empty folder of its own. These folders sit beside "real",
        // which is why the relative marker "../real/.git" resolves.
        std::string dir = tmp / ("case" + std::to_string(n++));
        std::filesystem::create_directories(dir);
        c.make(dir);
        EXPECT_EQ(context_error(dir), c.expected);
    }
}

TEST(GitContext, RootErrors) {
    TempDir tmp;
    write_file(tmp / "file", "x");
    EXPECT_EQ(context_error(tmp / "missing"), "missing-project-root");
    EXPECT_EQ(context_error(tmp / "file"), "invalid-project-root");
    // The search climbs through parent folders, so this expects no ".git" in any folder above the
    // temporary one either.
    EXPECT_EQ(context_error(tmp.path()), "missing-git-root");
    // The explicit length 3 keeps the NUL byte inside the string; without it the literal would end
    // after "a".
    EXPECT_EQ(context_error(std::string("a\0b", 3)), "missing-project-root");
}

TEST(GitRunners, AnswersAndFailures) {
    TempDir tmp;
    Repo repo(tmp / "r");
    std::string one = repo.commit("one");
    std::string two = repo.commit("two");
    EXPECT_EQ(git_checked(repo.path(), {"rev-parse", "HEAD"}).value(), two);
    EXPECT_EQ(*git_run(repo.path(), {"rev-parse", "HEAD"}), two);
    auto bad = git_checked(repo.path(), {"rev-parse", "--verify", "nosuch"});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "fatal: Needed a single revision");  // git's own text, trimmed
    EXPECT_FALSE(git_run(repo.path(), {"rev-parse", "--verify", "nosuch"}));
    EXPECT_EQ(git(repo.path(), {"rev-parse", "--verify", "nosuch"}).error(),
              "git-inspection-failed: git rev-parse --verify nosuch");
    EXPECT_EQ(*git_run(repo.path(), {"status", "--porcelain"}), "");  // empty is an answer
    EXPECT_TRUE(git_is_ancestor(repo.path(), one, two));
    EXPECT_TRUE(git_is_ancestor(repo.path(), two, two));
    EXPECT_FALSE(git_is_ancestor(repo.path(), two, one));
    EXPECT_FALSE(git_is_ancestor(repo.path(), "nosuch", two));
    // A revision that looks like an option stays a revision.
    EXPECT_FALSE(git_is_ancestor(repo.path(), "--help", two));
}

TEST(GitRunners, FixTheEnvironmentAndCommandLine) {
    TempDir tmp;
    FakeGit fake(tmp, "printf '%s|' \"$@\"; printf 'P=%s L=%s O=%s\\377\\n' \"$GIT_TERMINAL_PROMPT\" "
                      "\"${LC_ALL-unset}\" \"${GIT_OPTIONAL_LOCKS-unset}\"; echo oops >&2; exit \"${FAIL:-0}\"\n");
    uint64_t before = git_processes_started();
    // Each argument is followed by a bar, so "b c" shows up as one argument that was not split at
    // its space. The script's byte 0xFF is not valid UTF-8 and comes back as U+FFFD, the bytes EF
    // BF BD, and the final newline is trimmed.
    EXPECT_EQ(git_checked("/r", {"a", "b c"}).value(), "-C|/r|a|b c|P=0 L=C O=unset\xEF\xBF\xBD");
    EXPECT_EQ(*git_run("/r", {"x"}), "-C|/r|x|P=0 L=C O=0\xEF\xBF\xBD");
    // Compared as a difference, because the counter may already include processes started by
    // earlier tests.
    EXPECT_EQ(git_processes_started() - before, 2u);
    ::setenv("FAIL", "3", 1);
    // The script still prints its normal output before exiting with 3, so this shows that the
    // error text is taken from standard error.
    EXPECT_EQ(git_checked("/r", {"x"}).error(), "oops");
    EXPECT_FALSE(git_run("/r", {"x"}));
    ::unsetenv("FAIL");

    // This overwrites the first script in the same folder. Its exit status is the answer: 0 if the
    // joined arguments and both variables match exactly. Swapping A and B therefore yields false.
    // The two guards are destroyed in reverse order, which brings PATH back to its first value.
    FakeGit ancestry(tmp, "[ \"$*\" = '-C /r merge-base --is-ancestor --end-of-options A B' ] && "
                          "[ \"${LC_ALL-unset}\" = unset ] && [ \"$GIT_OPTIONAL_LOCKS\" = 0 ]\n");
    EXPECT_TRUE(git_is_ancestor("/r", "A", "B"));
    EXPECT_FALSE(git_is_ancestor("/r", "B", "A"));
}

TEST(GitRunners, ValidCommit) {
    std::string h40(40, 'a'), h64(64, 'F');
    EXPECT_TRUE(valid_commit(h40));
    EXPECT_TRUE(valid_commit(h64));
    EXPECT_TRUE(valid_commit("0123456789abcdefABCDEF0123456789abcdefAB"));
    // Lengths one off either side of 40 and 64, plus empty, with valid digits throughout, so
    // length alone decides.
    for (size_t n : {39u, 41u, 63u, 65u, 0u}) EXPECT_FALSE(valid_commit(std::string(n, 'a'))) << n;
    EXPECT_FALSE(valid_commit(std::string(39, 'a') + "g"));
    EXPECT_FALSE(valid_commit(std::string(39, 'a') + "-"));
}
