// create_entry and rename_entry never replace and never follow a link; git_branch reads
// .git/HEAD of real repositories and answers null for everything else.
#include "harness.h"

namespace workspace_test {
namespace {

// Calls create_entry, rename_entry and git_branch through Commands and compares each complete
// answer string with the expected one. Entries works on a ConfinementTree with links, a FIFO and
// folders around its root, while GitBranch sets up its repositories in a temporary folder. The
// error tables are followed by checks of the disk, since an answer alone does not show that a
// refused call left everything in place. Rows of one table share one tree, so a row that
// unexpectedly succeeds changes what the later rows meet.
struct Case {
    std::string_view name;
    std::string path;
    std::string expected;
};

// GoogleTest builds a new fixture object for each test, so what one test creates or renames is not
// there for the next.
class Entries : public ::testing::Test {
protected:
    std::string create(const std::string& path, bool is_dir) const {
        return commands.call("create_entry",
                             {{"path", path}, {"root", t.root()}, {"isDir", is_dir}});
    }
    std::string rename(const std::string& from, const std::string& to) const {
        return commands.call("rename_entry", {{"from", from}, {"to", to}, {"root", t.root()}});
    }
    ConfinementTree t;
    Commands commands;
};

TEST_F(Entries, CreateEntryErrors) {
    // Serves twice: as a name already in use, and in "taken/new" as a parent that is no folder.
    write_file(t.in_root("taken"), "keep");
    const Case cases[] = {
        {"an existing file", t.in_root("taken"), err("exists")},
        {"an existing folder", t.in_root("dir"), err("exists")},
        {"a dangling link", t.in_root("dangling"), err("exists")},
        {"a FIFO", t.in_root("fifo"), err("exists")},
        {"a link to a folder", t.in_root("link_dir_in"), err("exists")},
        {"missing parent: no folders are made", t.in_root("nowhere/new"), err(kNoSuchFile)},
        {"parent is a file", t.in_root("taken/new"), err(kNotADir)},
        {"outside the root", t.outside("new"), err("outside-workspace")},
        {"through a folder link out", t.in_root("link_dir_out/new"), err("outside-workspace")},
        {"dotdot out", t.in_root("../outside/new"), err("outside-workspace")},
        {"the root's own dot", t.in_root("."), err("path-without-name")},
        {"dotdot as the name", t.in_root("dir/.."), err("path-without-name")},
        {"no parent", "/", err("path-without-parent")},
    };
    // Both kinds must be refused alike, so the 13 rows make 26 calls. The second pass relies on
    // the first having created nothing; otherwise a row would answer "exists" instead of its own
    // code.
    for (bool is_dir : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (is_dir ? " (folder)" : " (file)"));
            EXPECT_EQ(create(c.path, is_dir), c.expected);
        }
    }
    EXPECT_EQ(read_file(t.in_root("taken")), "keep");
    // The exact listing shows that none of the rows aimed outside left a file or folder there.
    EXPECT_EQ(names_in(t.tmp("outside")), std::vector<std::string>{"secret.txt"});
}

TEST_F(Entries, CreateEntryMakesAnEmptyFileOrFolder) {
    // The folder mode below depends on the umask: 0777 without 022 is 0755.
    secure_fs_test::UmaskScope mask(022);
    EXPECT_EQ(create(t.in_root("new.txt"), false), ok_json(nullptr));
    EXPECT_EQ(create(t.in_root("new-dir"), true), ok_json(nullptr));
    EXPECT_EQ(create(t.in_root("link_dir_in/inside.txt"), false), ok_json(nullptr));
    // Under this umask 0666 would give 0644, so 0600 shows that the file itself is created for its
    // owner only.
    EXPECT_EQ(mode_of(t.in_root("new.txt")), 0600u);
    EXPECT_EQ(std::filesystem::file_size(t.in_root("new.txt")), 0u);
    EXPECT_EQ(mode_of(t.in_root("new-dir")), 0755u);
    EXPECT_TRUE(std::filesystem::is_directory(t.in_root("new-dir")));
    // A parent reached through a link inside the root is its canonical folder.
    EXPECT_TRUE(exists_no_follow(t.in_root("dir/inside.txt")));
}

TEST_F(Entries, RenameEntryNeverReplaces) {
    // Different contents make a replacement visible in the final reads, whichever file was lost.
    write_file(t.in_root("a.txt"), "A");
    write_file(t.in_root("b.txt"), "B");
    struct Rename {
        std::string_view name;
        std::string from, to, expected;
    } cases[] = {
        {"onto an existing file", t.in_root("a.txt"), t.in_root("b.txt"), err("exists")},
        {"to the same name", t.in_root("a.txt"), t.in_root("a.txt"), err("exists")},
        {"onto a dangling link", t.in_root("a.txt"), t.in_root("dangling"), err("exists")},
        {"onto a folder", t.in_root("a.txt"), t.in_root("dir"), err("exists")},
        {"a missing source", t.in_root("missing"), t.in_root("c.txt"), err(kNoSuchFile)},
        {"source outside", t.outside("secret.txt"), t.in_root("c.txt"), err("outside-workspace")},
        {"target outside", t.in_root("a.txt"), t.outside("c.txt"), err("outside-workspace")},
        {"target through a folder link out", t.in_root("a.txt"), t.in_root("link_dir_out/c"),
         err("outside-workspace")},
        {"target without a name", t.in_root("a.txt"), t.in_root("dir/.."),
         err("path-without-name")},
        {"target's parent missing", t.in_root("a.txt"), t.in_root("nowhere/c"), err(kNoSuchFile)},
    };
    // The rows reuse a.txt as their source, so a single success would move it away and make later
    // rows fail with the missing-file code.
    for (const Rename& c : cases) {
        SCOPED_TRACE(c.name);
        // A plain POSIX rename would replace b.txt, and would succeed without doing anything when
        // both names are the same. Both rows expect "exists", so the handler has to refuse a taken
        // target itself.
        EXPECT_EQ(rename(c.from, c.to), c.expected);
    }
    EXPECT_EQ(read_file(t.in_root("a.txt")), "A");
    EXPECT_EQ(read_file(t.in_root("b.txt")), "B");
    EXPECT_EQ(read_file(t.outside("secret.txt")), "SECRET");
}

TEST_F(Entries, RenameEntryMovesTheEntryItself) {
    write_file(t.in_root("a.txt"), "A");
    EXPECT_EQ(rename(t.in_root("a.txt"), t.in_root("dir/sub/moved.txt")), ok_json(nullptr));
    EXPECT_EQ(read_file(t.in_root("dir/sub/moved.txt")), "A");
    EXPECT_FALSE(exists_no_follow(t.in_root("a.txt")));
    // A link is renamed, not what it points to: even a link out of the root.
    EXPECT_EQ(rename(t.in_root("link_out"), t.in_root("renamed_link")), ok_json(nullptr));
    // read_symlink gives the stored text without resolving it, so this holds only if the link
    // itself was moved.
    EXPECT_EQ(std::filesystem::read_symlink(t.in_root("renamed_link")), "../outside/secret.txt");
    EXPECT_EQ(read_file(t.outside("secret.txt")), "SECRET");
    // Builds on the first move: moved.txt was put into dir/sub above and has to travel along with
    // its folder.
    EXPECT_EQ(rename(t.in_root("dir/sub"), t.in_root("sub2")), ok_json(nullptr));
    EXPECT_TRUE(exists_no_follow(t.in_root("sub2/moved.txt")));
}

class GitBranch : public ::testing::Test {
protected:
    std::string branch(const std::string& root) const {
        return commands.call("git_branch", {{"root", root}});
    }
    void repo(const std::string& dir) const {
        // Naming the branch here keeps the test independent of the user's configured default
        // branch. The commit below is needed too, because refs/heads/main does not exist before
        // the first one.
        git(dir, {"init", "-q", "-b", "main"});
        write_file(dir + "/f", "x");
        git(dir, {"add", "f"});
        git(dir, {"commit", "-q", "-m", "one"});
    }
    TempDir tmp;
    Commands commands;
};

TEST_F(GitBranch, AnswersTheBranchTheShortCommitOrNull) {
    make_dir(tmp / "repo");
    repo(tmp / "repo");
    make_dir(tmp / "repo/sub");
    EXPECT_EQ(branch(tmp / "repo"), ok_json("main"));
    // The slash belongs to the branch name, so the answer is everything after refs/heads/ and not
    // just the last part.
    git(tmp / "repo", {"checkout", "-q", "-b", "feature/ä"});
    EXPECT_EQ(branch(tmp / "repo"), ok_json("feature/ä"));
    make_symlink("repo", tmp / "repo-link");
    EXPECT_EQ(branch(tmp / "repo-link"), ok_json("feature/ä"));

    // The ref file ends in a newline; the first 40 characters are the commit's hexadecimal id.
    std::string commit = secure_fs_test::read_file(tmp / "repo/.git/refs/heads/main").substr(0, 40);
    // HEAD now holds the bare commit id instead of a ref, and the answer becomes its first seven
    // characters.
    git(tmp / "repo", {"checkout", "-q", "--detach", "main"});
    EXPECT_EQ(branch(tmp / "repo"), ok_json(commit.substr(0, 7)));

    // Git refuses to check out a branch that another worktree has in use, so this has to come
    // after the detach above.
    git(tmp / "repo", {"worktree", "add", "-q", tmp / "linked", "main"});
    EXPECT_EQ(branch(tmp / "linked"), ok_json(nullptr)) << "a worktree's .git is a file";
    EXPECT_EQ(branch(tmp / "repo/sub"), ok_json(nullptr)) << "below the top folder";
    EXPECT_EQ(branch(tmp.path()), ok_json(nullptr)) << "no repository";
    EXPECT_EQ(branch(tmp / "missing"), ok_json(nullptr));
}

TEST_F(GitBranch, ReadsHeadTextAsItStands) {
    make_dir(tmp / ".git");
    // The prefix "ref: refs/heads/" is 16 bytes long, so 8176 more make exactly 8192 and are
    // accepted, while 8177 make 8193 and give null. Text without that prefix is cut to seven
    // characters: nine two-byte "é" come back as seven, which is 14 bytes.
    struct Row {
        std::string_view name;
        std::string head, expected;
    } rows[] = {
        {"branch", "ref: refs/heads/main\n", ok_json("main")},
        {"spaces around", "  ref: refs/heads/dev  \r\n", ok_json("dev")},
        {"prefix only", "ref: refs/heads/", ok_json("")},
        {"a ref outside heads", "ref: refs/remotes/origin/x\n", ok_json("ref: re")},
        {"short text", "abc\n", ok_json("abc")},
        {"seven characters, not bytes", "ééééééééé", ok_json("ééééééé")},
        {"not UTF-8", "ref: refs/heads/\xFF", ok_json(nullptr)},
        {"empty", "", ok_json("")},
        {"at the 8192 limit", "ref: refs/heads/" + std::string(8192 - 16, 'b'),
         ok_json(std::string(8192 - 16, 'b'))},
        {"over the limit", "ref: refs/heads/" + std::string(8192 - 15, 'b'), ok_json(nullptr)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        write_file(tmp / ".git/HEAD", r.head);
        EXPECT_EQ(branch(tmp.path()), r.expected);
    }
    // The name must be free first, as a symlink cannot be created over an existing entry.
    std::filesystem::remove(tmp / ".git/HEAD");
    make_symlink("/etc/hostname", tmp / ".git/HEAD");
    EXPECT_EQ(branch(tmp.path()), ok_json(nullptr)) << "a HEAD link out of the root";
}

}  // namespace
}  // namespace workspace_test
