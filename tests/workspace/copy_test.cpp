// copy_into and move_note on real trees: free copy names, links copied as links, limits, and
// clean-up that removes exactly the failed copy; moves within one file system and across a
// tmpfs mount.
#include "workspace/copy.h"

#include <stdlib.h>

#include <map>
#include <optional>

#include "../temp_dir.h"
#include "harness.h"

namespace workspace_test {
namespace {

namespace fs = std::filesystem;

// Every entry below `dir` with its type, mode and contents or link text, to show that nothing
// but the expected new entries changed.
std::map<std::string, std::string> snapshot(const std::string& dir) {
    std::map<std::string, std::string> out;
    // The iterator does not descend into linked folders, so a link to a parent folder or to itself
    // gives one entry and the walk still ends.
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        std::string path = e.path().string();
        // The mode is written in decimal, so the expected texts below are decimal too: 0640 is
        // 6*64 + 4*8 = 416.
        std::string mode = std::to_string(mode_of(path));
        // Links are sorted out first because is_directory and is_regular_file follow them: a link
        // to a folder would otherwise be recorded as that folder, and a copy that followed links
        // would look right.
        if (e.is_symlink())
            out[path] = "link " + fs::read_symlink(e.path()).string();
        else if (e.is_directory())
            out[path] = "dir " + mode;
        else if (e.is_regular_file())
            out[path] = "file " + mode + " " + read_file(path);
        else
            out[path] = "other " + mode;
    }
    return out;
}

// A temporary folder on the tmpfs of /dev/shm: another file system than the temporary folder,
// and fast for trees of many entries.
// None where there is no /dev/shm to make it in.
class ShmDir {
public:
    ShmDir() {
        try {
            // When the constructor of the folder throws, the optional stays empty and the error
            // ends here, so a test can skip itself instead of failing.
            m_dir.emplace("kivo-ws-", "/dev/shm");
        } catch (const std::exception&) {
        }
    }
    // Ask this before using path() or the / operator: both dereference the optional and are
    // undefined while it is empty.
    bool ok() const { return m_dir.has_value(); }
    const std::string& path() const { return m_dir->path(); }
    std::string operator/(const std::string& rel) const { return *m_dir / rel; }

private:
    std::optional<test_support::TempDir> m_dir;
};

// Builds the arguments of the copy_into command. The target `dir` has to lie in `root`; the
// sources do not, and most tests here take them from outside it.
Json copy_args(const std::vector<std::string>& sources, const std::string& dir,
               const std::string& root) {
    return {{"sources", sources}, {"dir", dir}, {"root", root}};
}

TEST(FreePath, FirstFreeCopyName) {
    TempDir tmp;
    struct Case {
        std::string_view name;
        std::vector<std::string> taken;
        std::string wanted, expected;
    } cases[] = {
        {"free name", {}, "report.pdf", "report.pdf"},
        {"plain copy name", {"report.pdf"}, "report.pdf", "report copy.pdf"},
        {"numbers start at 3",
         {"report.pdf", "report copy.pdf"},
         "report.pdf",
         "report copy 3.pdf"},
        {"next number",
         {"report.pdf", "report copy.pdf", "report copy 3.pdf"},
         "report.pdf",
         "report copy 4.pdf"},
        {"a leading dot is no extension", {".env"}, ".env", ".env copy"},
        {"only the last extension", {"archive.tar.gz"}, "archive.tar.gz", "archive.tar copy.gz"},
        {"no extension", {"Makefile"}, "Makefile", "Makefile copy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets a folder named after the case, so the names taken in one row cannot
        // disturb the next.
        std::string dir = tmp / std::string(c.name);
        make_dir(dir);
        // Empty files are enough, since only the names decide which one is free.
        for (const std::string& n : c.taken) write_file(dir + "/" + n, "");
        auto got = workspace::free_path(dir, c.wanted);
        // An assertion rather than an expectation, because the next line dereferences the result.
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(*got, dir + "/" + c.expected);
    }
}

TEST(FreePath, DanglingLinksCountAsTakenAndTheNamesRunOut) {
    TempDir tmp;
    // The link's target does not exist, so a check that followed the link would call x.txt free.
    // The name is in use all the same, and the search has to go on.
    make_symlink("nowhere", tmp / "x.txt");
    make_symlink("nowhere", tmp / "x copy.txt");
    for (int n = 3; n <= 999; ++n) write_file(tmp / ("x copy " + std::to_string(n) + ".txt"), "");
    // With x.txt, x copy.txt and the numbers 3 to 999 taken, 1000 is the only candidate left and
    // also the last one tried.
    EXPECT_EQ(*workspace::free_path(tmp.path(), "x.txt"), tmp / "x copy 1000.txt");
    write_file(tmp / "x copy 1000.txt", "");
    // Once 1000 is taken too, the search gives up instead of trying 1001.
    EXPECT_EQ(workspace::free_path(tmp.path(), "x.txt").error(), "name-exhausted");
    Commands commands;
    make_dir(tmp / "elsewhere");
    // The source has the same file name but sits in a subfolder, so it takes no name in the
    // target. The command has to look for a free name for x.txt in the full folder and pass the
    // error on unchanged.
    write_file(tmp / "elsewhere/x.txt", "");
    EXPECT_EQ(
        commands.call("copy_into", copy_args({tmp / "elsewhere/x.txt"}, tmp.path(), tmp.path())),
        err("name-exhausted"));
}

// Builds a source tree with the awkward kinds of link next to the project tree of ConfinementTree.
// Tests add their own entries first and then call copy(), which uses the project root as the
// confinement root.
class CopyInto : public ::testing::Test {
protected:
    CopyInto() {
        // The drop source lives outside the project root, as files dropped from elsewhere do.
        make_dir(t.tmp("src"));
        // Mode 0640 differs from the 0644 of the other file, so a copy that used a fixed mode
        // instead of the source's would show up.
        write_file(t.tmp("src/a.txt"), "alpha", 0640);
        make_dir(t.tmp("src/ro"));
        write_file(t.tmp("src/ro/inner.txt"), "inner");
        make_symlink("a.txt", t.tmp("src/rel-link"));
        // Points at a file outside the project by absolute path. The copy must hold the same link
        // text and not the contents of the secret file.
        make_symlink(t.outside("secret.txt"), t.tmp("src/abs-out"));
        make_symlink("nowhere", t.tmp("src/dangling"));
        make_symlink("ro", t.tmp("src/dir-link"));
        // A link to itself cannot be resolved at all, so it can be copied only by reading its
        // text.
        make_symlink("loop", t.tmp("src/loop"));
        // Leads back to the parent folder, so a copy that followed links would never reach an end.
        // It is made before the folder loses its write permission, after which only root could add
        // it.
        make_symlink("..", t.tmp("src/ro/up"));
        ::chmod(t.tmp("src/ro").c_str(), 0555);
    }
    // Gives the write permission back, because without it a user other than root cannot delete the
    // entries of the folder. This body runs before the member `t` is destroyed.
    ~CopyInto() override { ::chmod(t.tmp("src/ro").c_str(), 0755); }

    std::string copy(const std::vector<std::string>& sources, const std::string& dir) const {
        return commands.call("copy_into", copy_args(sources, dir, t.root()));
    }

    ConfinementTree t;
    Commands commands;
};

TEST_F(CopyInto, CopiesLinksAsLinksAndReplacesNothing) {
    // Takes the name `src` in the target, with a file of its own inside. The copied folder must
    // become `src copy` and must not be merged into this one.
    make_dir(t.in_root("dir/src"));
    write_file(t.in_root("dir/src/keep.txt"), "mine");
    // Covers the whole temporary tree, so a change to the sources or to the files outside the
    // project is noticed as well as one in the target.
    auto before = snapshot(t.tmp(""));

    EXPECT_EQ(copy({t.tmp("src"), t.tmp("src/a.txt")}, t.in_root("dir")),
              ok_json({t.in_root("dir/src copy"), t.in_root("dir/a.txt")}));

    auto after = snapshot(t.tmp(""));
    std::string copy_root = t.in_root("dir/src copy");
    std::map<std::string, std::string> added;
    for (const auto& [path, what] : after) {
        // A path not seen before is collected under its name relative to the target, so
        // `.../dir/src copy/ro` becomes `src copy/ro`. A path that was there before must have the
        // same type, mode and contents.
        if (!before.count(path))
            added[path.substr(t.in_root("dir/").size())] = what;
        else
            EXPECT_EQ(before[path], what) << path;
    }
    // The loop above walks only what exists now and would miss a deleted entry, so the old paths
    // are looked up in the new snapshot as well.
    for (const auto& [path, what] : before) EXPECT_TRUE(after.count(path)) << path;
    std::map<std::string, std::string> expected = {
        {"a.txt", "file 416 alpha"},  // 0640
        {"src copy", "dir " + std::to_string(mode_of(t.tmp("src")))},
        {"src copy/a.txt", "file 416 alpha"},
        {"src copy/ro", "dir 365"},  // 0555, set after its contents were copied
        {"src copy/ro/inner.txt", "file 420 inner"},
        {"src copy/ro/up", "link .."},
        {"src copy/rel-link", "link a.txt"},
        {"src copy/abs-out", "link " + t.outside("secret.txt")},
        {"src copy/dangling", "link nowhere"},
        {"src copy/dir-link", "link ro"},
        {"src copy/loop", "link loop"},
    };
    // This does not stop the test on failure, so the chmod after it still runs and the read-only
    // folder in the copy can be deleted.
    EXPECT_EQ(added, expected);
    ::chmod((copy_root + "/ro").c_str(), 0755);
}

TEST_F(CopyInto, ErrorsLeaveTheTargetAsItWas) {
    // Puts a FIFO two levels down in the source tree. Whatever was copied before the FIFO was met
    // has to be gone again when the call returns.
    make_dir(t.tmp("src/sub"));
    ::mkfifo(t.tmp("src/sub/pipe").c_str(), 0644);
    write_file(t.tmp("file.txt"), "f");
    // A target two levels below `dir`, so the check for copying a folder into itself has to look
    // at all ancestors of the target and not just its parent.
    make_dir(t.in_root("dir/sub/deeper"));
    struct Case {
        std::string_view name;
        std::vector<std::string> sources;
        std::string dir, expected;
    } cases[] = {
        {"target outside the root", {t.tmp("file.txt")}, t.outside(""), err("outside-workspace")},
        {"target through a folder link out",
         {t.tmp("file.txt")},
         t.in_root("link_dir_out"),
         err("outside-workspace")},
        {"target is a file", {t.tmp("file.txt")}, t.in_root("dir/file.txt"), err("not-a-dir")},
        {"target is a dangling link",
         {t.tmp("file.txt")},
         t.in_root("dangling"),
         err("dangling-symlink")},
        {"target missing", {t.tmp("file.txt")}, t.in_root("missing"), err(kNoSuchFile)},
        {"missing source", {t.tmp("missing")}, t.in_root("dir"), err(kNoSuchFile)},
        {"a FIFO source", {t.in_root("fifo")}, t.in_root("dir"), err("not-regular")},
        {"a FIFO inside a folder: no partial copy",
         {t.tmp("src")},
         t.in_root("dir"),
         err("not-regular")},
        {"a folder into itself", {t.in_root("dir")}, t.in_root("dir"), err("into-itself")},
        {"a folder into its own subfolder",
         {t.in_root("dir")},
         t.in_root("dir/sub/deeper"),
         err("into-itself")},
        {"into itself through a link to it",
         {t.in_root("dir")},
         t.in_root("link_dir_in/sub"),
         err("into-itself")},
    };
    // Taken once for all rows: each row is compared with this first state, so something left
    // behind by one row cannot become the baseline of the next.
    auto before = snapshot(t.tmp(""));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(copy(c.sources, c.dir), c.expected);
        EXPECT_EQ(snapshot(t.tmp("")), before);
    }
}

TEST_F(CopyInto, AnUnreadableFileFailsTheCopyAndLeavesNoPartialEntry) {
    // Root reads a file whatever its mode; the FIFO row above covers this case there.
    if (::geteuid() == 0) GTEST_SKIP() << "running as root";
    write_file(t.tmp("src/zz-locked.txt"), "locked", 0000);
    // Only the project root is recorded here. The snapshot reads the contents of each regular
    // file, and the locked file under `src` cannot be read.
    auto before = snapshot(t.in_root(""));
    EXPECT_EQ(copy({t.tmp("src")}, t.in_root("dir")), err("Permission denied (os error 13)"));
    EXPECT_EQ(snapshot(t.in_root("")), before);
}

TEST_F(CopyInto, EarlierCopiesStayWhenALaterSourceFails) {
    // The order of the sources matters: the first is copied, the second fails, and the third must
    // not be tried. The error replaces the list of paths, so the caller is not told about the
    // first copy.
    EXPECT_EQ(copy({t.tmp("src/a.txt"), t.in_root("fifo"), t.tmp("src/ro/inner.txt")},
                   t.in_root("dir/sub")),
              err("not-regular"));
    EXPECT_EQ(names_in(t.in_root("dir/sub")), std::vector<std::string>{"a.txt"});
}

TEST_F(CopyInto, SkipsSourcesWithoutAUsableName) {
    // The byte 0xFF occurs nowhere in valid UTF-8, so this folder has no name that could be
    // returned as text.
    make_dir(t.tmp("bad\xFF"));
    // The first four sources are skipped without an error and add nothing to the result. Five
    // sources give one path here, so the results cannot be matched to the sources by position.
    EXPECT_EQ(copy({"/", t.tmp("src/."), t.tmp("src/.."), t.tmp("bad\xFF"), t.tmp("src/a.txt")},
                   t.in_root("dir/sub")),
              ok_json({t.in_root("dir/sub/a.txt")}));
    EXPECT_EQ(names_in(t.in_root("dir/sub")), std::vector<std::string>{"a.txt"});
}

TEST(CopyIntoLimits, DepthBelowASourceStopsAt128) {
    TempDir tmp;
    make_dir(tmp / "root");
    std::string deepest = tmp / "src";
    make_dir(deepest);
    // The source folder itself counts as depth 0, so the last folder made here is at depth 128,
    // the deepest level allowed.
    for (int depth = 1; depth <= 128; ++depth) {
        deepest += "/d";
        make_dir(deepest);
    }
    Commands commands;
    std::string root = tmp / "root";
    EXPECT_EQ(commands.call("copy_into", copy_args({tmp / "src"}, root, root)),
              ok_json({root + "/src"}));
    // One entry inside the deepest folder is at depth 129, which is enough to make the whole copy
    // fail.
    write_file(deepest + "/at-129", "");
    EXPECT_EQ(commands.call("copy_into", copy_args({tmp / "src"}, root, root)), err("copy-limit"));
    // The first copy holds the name `src`, so the failed one would have been `src copy`. The exact
    // list shows that its 128 levels of folders were removed again.
    EXPECT_EQ(names_in(root), std::vector<std::string>{"src"});
}

TEST(CopyIntoLimits, OneBudgetOfOneHundredThousandEntriesForAllSources) {
    ShmDir shm;
    if (!shm.ok()) GTEST_SKIP() << "no /dev/shm";
    make_dir(shm / "root");
    make_dir(shm / "big");
    // The folder itself and 99,999 links: 100,000 entries.
    for (int i = 0; i < 99'999; ++i) make_symlink("t", shm / ("big/l" + std::to_string(i)));
    write_file(shm / "one.txt", "1");
    Commands commands;
    std::string root = shm / "root";
    // Exactly 100,000 entries still pass, so the limit itself is allowed.
    EXPECT_EQ(commands.call("copy_into", copy_args({shm / "big"}, root, root)),
              ok_json({root + "/big"}));
    // One budget for the whole call: after the small first source the same tree is one entry
    // too many, and its partial copy is removed while the first copy stays.
    EXPECT_EQ(commands.call("copy_into", copy_args({shm / "one.txt", shm / "big"}, root, root)),
              err("copy-limit"));
    // The partial second copy of the tree would have been named `big copy`.
    EXPECT_EQ(names_in(root), (std::vector<std::string>{"big", "one.txt"}));
}

class MoveNote : public ::testing::Test {
protected:
    MoveNote() {
        make_dir(tmp / "project");
        make_dir(tmp / "project/.kivo-context");
        make_dir(tmp / "private");
    }
    // Source and target each come with a root of their own, because a note may move between two
    // separate folders. Each path is checked against its own root.
    std::string move(const std::string& from, const std::string& from_root,
                     const std::string& to_dir, const std::string& to_root) const {
        return commands.call(
            "move_note",
            {{"from", from}, {"fromRoot", from_root}, {"toDir", to_dir}, {"toRoot", to_root}});
    }
    std::string context(const std::string& name) const {
        return tmp / ("project/.kivo-context/" + name);
    }

    TempDir tmp;
    Commands commands;
};

TEST_F(MoveNote, RenamesWithinOneFileSystemUnderAFreeName) {
    write_file(context("untitled.md"), "one");
    write_file(tmp / "private/untitled.md", "already here");
    // The target folder is also its own root here, so the root itself is a valid target.
    EXPECT_EQ(move(context("untitled.md"), tmp / "project", tmp / "private", tmp / "private"),
              ok_json(tmp / "private/untitled copy.md"));
    EXPECT_EQ(read_file(tmp / "private/untitled copy.md"), "one");
    EXPECT_EQ(read_file(tmp / "private/untitled.md"), "already here");
    EXPECT_FALSE(exists_no_follow(context("untitled.md")));
    // The upper-case extension shows that the note check ignores case, and the result keeps the
    // name as it was written.
    write_file(tmp / "private/Notes.MD", "two");
    EXPECT_EQ(move(tmp / "private/Notes.MD", tmp / "private", tmp / "project/.kivo-context",
                   tmp / "project"),
              ok_json(context("Notes.MD")));
}

TEST_F(MoveNote, Errors) {
    write_file(context("notes.txt"), "");
    write_file(context("n.md"), "");
    // The name passes the check for a note, so the folder has to be refused by its type. The same
    // goes for the FIFO below.
    make_dir(context("folder.md"));
    ::mkfifo(context("pipe.md").c_str(), 0644);
    // The byte 0xE9 starts a three-byte character in UTF-8, but a full stop follows it, so the
    // name is not valid text.
    write_file(context("caf\xE9.md"), "");
    // The command is given this readable name and has to find the bad one behind the link: the
    // name that counts is that of the file the link leads to.
    make_symlink("caf\xE9.md", context("alias.md"));
    make_symlink("gone.md", context("dangling.md"));
    write_file(tmp / "outside.md", "");
    write_file(tmp / "private/file.txt", "");
    std::string root = tmp / "project", to = tmp / "private";
    struct Case {
        std::string_view name;
        std::string from, to_dir, expected;
    } cases[] = {
        {"not a note", context("notes.txt"), to, err("not-a-note")},
        {"a folder", context("folder.md"), to, err("not-a-file")},
        {"a FIFO", context("pipe.md"), to, err("not-a-file")},
        {"a name that is not UTF-8", context("alias.md"), to, err("invalid-name")},
        {"a dangling link", context("dangling.md"), to, err("dangling-symlink")},
        {"source outside its root", tmp / "outside.md", to, err("outside-workspace")},
        {"target is a file", context("n.md"), to + "/file.txt", err("not-a-dir")},
        {"target outside its root", context("n.md"), tmp.path(), err("outside-workspace")},
        {"target missing", context("n.md"), to + "/missing", err(kNoSuchFile)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(move(c.from, root, c.to_dir, to), c.expected);
    }
    // Checked once after all rows: none of the refused moves left an entry in the target folder,
    // not even under a free copy name.
    EXPECT_EQ(names_in(to), std::vector<std::string>{"file.txt"});
    // Three rows used this note as their source and failed on the target, so it must still be
    // where it was.
    EXPECT_TRUE(exists_no_follow(context("n.md")));
}

TEST_F(MoveNote, CopiesAcrossFileSystemsThenDeletesTheSource) {
    ShmDir shm;
    if (!shm.ok()) GTEST_SKIP() << "no /dev/shm";
    struct stat a, b;
    ASSERT_EQ(::stat(shm.path().c_str(), &a), 0);
    ASSERT_EQ(::stat(tmp.path().c_str(), &b), 0);
    // A plain rename works within one file system, so on equal device numbers the copying path
    // would not run and the test would prove nothing.
    if (a.st_dev == b.st_dev) GTEST_SKIP() << "/dev/shm is not another file system here";
    // The mode of a newly created file depends on the umask, so it is fixed before the mode is
    // checked below.
    secure_fs_test::UmaskScope mask(022);

    write_file(shm / "note.md", "across", 0600);
    // Takes the name in the target, so the copying path has to pick a free name just as the rename
    // does.
    write_file(tmp / "private/note.md", "taken");
    EXPECT_EQ(move(shm / "note.md", shm.path(), tmp / "private", tmp / "private"),
              ok_json(tmp / "private/note copy.md"));
    EXPECT_EQ(read_file(tmp / "private/note copy.md"), "across");
    // The source had 0600, so the note that arrives is a new file with the usual mode and does not
    // carry the old one over.
    EXPECT_EQ(mode_of(tmp / "private/note copy.md"), 0644u);
    EXPECT_FALSE(exists_no_follow(shm / "note.md"));

    // The fallback read is bounded; over it nothing changes on either side.
    write_file(tmp / "private/big.md", std::string(workspace::kNoteReadLimit + 1, 'x'));
    // The number in the error is the limit plus one: 12 * 1024 * 1024 + 1 = 12,582,913.
    EXPECT_EQ(move(tmp / "private/big.md", tmp / "private", shm.path(), shm.path()),
              err("too-large:12582913"));
    EXPECT_TRUE(exists_no_follow(tmp / "private/big.md"));
    // The first note has already left this folder, so an empty list means that the refused move
    // left no partial file.
    EXPECT_TRUE(names_in(shm.path()).empty());
    ::truncate((tmp / "private/big.md").c_str(), workspace::kNoteReadLimit);
    // One byte shorter, the file is exactly at the limit and has to go through.
    EXPECT_EQ(move(tmp / "private/big.md", tmp / "private", shm.path(), shm.path()),
              ok_json(shm / "big.md"));
    EXPECT_EQ(fs::file_size(shm / "big.md"), workspace::kNoteReadLimit);
    // Deleting the source cannot be made to fail here: as root every deletion succeeds.
}

}  // namespace
}  // namespace workspace_test
