// The quick-open list on real trees and real git repositories with sibling worktrees.
#include "workspace/search/palette_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "../../test_tree.h"

using services_test::sh;
using services_test::TempDir;
using services_test::write_file;

namespace {

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// A repository with one commit, for sibling worktrees to branch from.
void make_repo(const std::string& dir) {
    // The identity goes into the repository's own configuration, which its linked worktrees share,
    // so the later commits in ../old and ../new need no global git settings.
    sh("git init -q -b main . && git config user.email t@example.com && git config user.name t && "
       "mkdir -p app/src && echo a > app/src/a.txt && echo b > app/b.txt && echo top > top.txt && "
       "git add -A && git commit -q -m init",
       dir);
}

}  // namespace

// Of the plain files, those in node_modules, build and hidden folders are left out, yet a hidden
// file at the top stays. Of the context folder, only regular files directly in it that end in .md,
// in either case, count as notes: c.txt, sub/deep.md and the link are skipped.
TEST(PaletteFiles, FolderOutsideGitGivesOwnFilesThenContextNotes) {
    TempDir t;
    write_file(t / "a.txt", "");
    write_file(t / "sub/b.txt", "");
    write_file(t / "node_modules/x.js", "");
    write_file(t / ".hidden/y.txt", "");
    write_file(t / "build/out.o", "");
    write_file(t / ".dotfile", "");
    write_file(t / ".kivo-context/b-note.md", "");
    write_file(t / ".kivo-context/A-note.MD", "");
    write_file(t / ".kivo-context/c.txt", "");
    write_file(t / ".kivo-context/sub/deep.md", "");
    ASSERT_EQ(::symlink((t / "a.txt").c_str(), (t / "link.txt").c_str()), 0);
    ASSERT_EQ(::symlink((t / "a.txt").c_str(), (t / ".kivo-context/linked.md").c_str()), 0);
    ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);

    auto files = workspace::list_files_recursive(t.path(), 100);
    // The last two entries are the notes, so this range holds the project's own files. They go
    // into a set because their order is not part of what is tested.
    std::set<std::string> own(files.begin(), files.end() - 2);
    EXPECT_EQ(own, (std::set<std::string>{t / "a.txt", t / "sub/b.txt", t / ".dotfile"}));
    // Notes last, in byte order of their paths: upper case first.
    ASSERT_EQ(files.size(), 5u);
    EXPECT_EQ(files[3], t / ".kivo-context/A-note.MD");
    EXPECT_EQ(files[4], t / ".kivo-context/b-note.md");
}

// Ten files in each of three folders plus one note make 31, so a limit of 31 gives everything,
// note included. A limit of zero or a missing root gives an empty list, not an error.
TEST(PaletteFiles, LimitsAndMissingRoot) {
    TempDir t;
    for (int i = 0; i < 30; ++i)
        write_file(t / ("d" + std::to_string(i % 3) + "/f" + std::to_string(i)), "");
    write_file(t / ".kivo-context/n.md", "");
    EXPECT_EQ(workspace::list_files_recursive(t.path(), 10).size(), 10u);
    EXPECT_EQ(workspace::list_files_recursive(t.path(), 31).size(), 31u);
    EXPECT_TRUE(workspace::list_files_recursive(t.path(), 0).empty());
    EXPECT_TRUE(workspace::list_files_recursive(t / "missing", 10).empty());
}

// The caller's limit cannot lift the function's own cap: 30 folders of 1,000 files, asked for with
// a limit of a million, still answer 20,000.
TEST(PaletteFiles, ThirtyThousandFilesAnswerTwentyThousand) {
    TempDir t;
    for (int d = 0; d < 30; ++d) {
        std::string dir = t / ("d" + std::to_string(d));
        ::mkdir(dir.c_str(), 0755);
        for (int f = 0; f < 1000; ++f) {
            std::string p = dir + "/f" + std::to_string(f);
            int fd = ::open(p.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            ::close(fd);
        }
    }
    EXPECT_EQ(workspace::list_files_recursive(t.path(), 1'000'000).size(), 20'000u);
}

TEST(PaletteFiles, SiblingWorktreeChangesReplaceTheProjectsCopies) {
    TempDir t;
    std::string main = t / "main";
    ::mkdir(main.c_str(), 0755);
    make_repo(main);
    // Two siblings; the newer commit wins a file both changed.
    sh("git worktree add -q -b old ../old && git worktree add -q -b new ../new", main);
    // Both siblings may commit within the same second, so the old commit is given a committer date
    // in 2001 to make the order certain. Amending leaves the author date alone, so the committer
    // date is what tells them apart.
    sh("echo old > app/b.txt && git commit -q -am old-change && "
       "GIT_COMMITTER_DATE='2001-01-01T00:00:00' git commit -q --amend --no-edit",
       t / "old");
    // Covers each kind of change: b.txt and added.txt are committed, a.txt is edited but not
    // committed, untracked.txt is unknown to git, top.txt is deleted and link.txt is a staged
    // link.
    sh("echo new > app/b.txt && echo n > app/added.txt && git add -A && git commit -q -m "
       "new-change && "
       "echo dirty > app/src/a.txt && echo u > app/untracked.txt && rm top.txt && "
       "ln -s b.txt app/link.txt && git add app/link.txt",
       t / "new");

    auto files = workspace::list_files_recursive(main, 100);
    const std::string newer = t / "new";
    EXPECT_TRUE(contains(files, newer + "/app/b.txt"));
    EXPECT_FALSE(contains(files, t / "old/app/b.txt"));
    EXPECT_TRUE(contains(files, newer + "/app/added.txt"));
    EXPECT_TRUE(contains(files, newer + "/app/src/a.txt"));
    EXPECT_TRUE(contains(files, newer + "/app/untracked.txt"));
    // A link in the sibling is not listed; a file deleted there is not either.
    EXPECT_FALSE(contains(files, newer + "/app/link.txt"));
    EXPECT_FALSE(contains(files, newer + "/top.txt"));
    // The project's own copies of replaced paths are left out; the rest stays.
    EXPECT_FALSE(contains(files, main + "/app/b.txt"));
    EXPECT_FALSE(contains(files, main + "/app/src/a.txt"));
    // Deleting top.txt in the sibling does not hide the project's own copy; only a file that the
    // sibling can offer instead replaces it.
    EXPECT_TRUE(contains(files, main + "/top.txt"));
    // Both siblings changed this file, and it must still be listed just once.
    EXPECT_EQ(std::count(files.begin(), files.end(), newer + "/app/b.txt"), 1);

    // Opened at a subfolder: only sibling changes below it, relative to it.
    auto sub = workspace::list_files_recursive(main + "/app/src", 100);
    // The subfolder's only file is a.txt, and the sibling's copy replaces it, so nothing from the
    // project itself remains.
    EXPECT_EQ(sub, (std::vector<std::string>{newer + "/app/src/a.txt"}));
    auto entries = workspace::development_worktree_files(main + "/app", 100);
    std::set<std::string> rel;
    for (const auto& e : entries) rel.insert(e.relative);
    // The paths are relative to the opened folder, so app/src/a.txt becomes src/a.txt. The staged
    // link is missing here as well.
    EXPECT_EQ(rel, (std::set<std::string>{"b.txt", "added.txt", "src/a.txt", "untracked.txt"}));
    EXPECT_EQ(workspace::development_worktree_files(main + "/app", 2).size(), 2u);
}

TEST(PaletteFiles, GitHelpers) {
    // The length is passed because a plain C string would end at the first NUL. The seven bytes
    // hold "a", an empty piece, which is dropped, and "b c".
    EXPECT_EQ(workspace::git_nul_paths(std::string("a\0\0b c\0", 7)),
              (std::vector<std::string>{"a", "b c"}));
    // The last piece counts even without a closing NUL, and its bad byte becomes U+FFFD.
    EXPECT_EQ(workspace::git_nul_paths(std::string("bad\xff", 4)),
              (std::vector<std::string>{"bad\xEF\xBF\xBD"}));
    using namespace std::string_literals;
    // One NUL ends a line and an empty line ends a record; the "s" suffix keeps the NULs in the
    // string. The bare record has no HEAD and is dropped, the detached one is kept, and the last
    // record counts without an empty line after it.
    std::string list =
        "worktree /a\0HEAD 111\0branch refs/heads/main\0\0worktree /b\0bare\0\0"
        "worktree /c\0HEAD 333\0detached\0"s;
    auto parsed = workspace::parse_worktree_list(list);
    ASSERT_EQ(parsed.size(), 2u);
    EXPECT_EQ(parsed[0].folder, "/a");
    EXPECT_EQ(parsed[0].head, "111");
    EXPECT_EQ(parsed[1].folder, "/c");
    TempDir t;
    // The temporary folder is no repository, so git fails: git_text then answers no value and
    // git_changed_paths an empty list.
    EXPECT_FALSE(workspace::git_text(t.path(), {"rev-parse", "HEAD"}).has_value());
    EXPECT_TRUE(workspace::git_changed_paths(t.path(), "HEAD").empty());
}

// A parent sorts before what is below it, and equal paths are not less than each other, as a sort
// needs of its comparison. Within a component bytes decide, so "B" comes before "a".
TEST(PaletteFiles, PathOrderIsByComponent) {
    struct Case {
        const char* a;
        const char* b;
        bool less;
    };
    const Case cases[] = {
        {"/x/a/b", "/x/a-b", true},  // "a" < "a-b", though '-' < '/' in bytes
        {"/x/B", "/x/a", true},     {"/x/a", "/x/a/b", true},
        {"/x/a", "/x/a", false},    {"/x/b", "/x/a", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " < " + c.b);
        EXPECT_EQ(workspace::path_less(c.a, c.b), c.less);
    }
}

TEST(PaletteFiles, AnswerTextReadsBackAsTheSamePaths) {
    // Covers the empty list, the characters JSON must escape, and UTF-8 text that stays as it is.
    // The space after \x1f ends the escape, which would otherwise take the "c" of "ctl" as another
    // hex digit.
    const std::vector<std::vector<std::string>> lists = {
        {},
        {"/p/a.txt"},
        {"/p/quote\"d", "/p/back\\slash", "/p/tab\tand\nline", "/p/\x01\x1f ctl", "/p/č/日本.ts",
         std::string("/p/\xef\xbf\xbd lost")},
    };
    for (const auto& paths : lists) {
        std::string text = workspace::paths_json(paths);
        SCOPED_TRACE(text);
        EXPECT_EQ(nlohmann::json::parse(text).get<std::vector<std::string>>(), paths);
        // Reading back the same paths is not enough: the text must match the library's own dump
        // byte for byte, including which form of escape is chosen.
        EXPECT_EQ(text, nlohmann::json(paths).dump());
    }
}
