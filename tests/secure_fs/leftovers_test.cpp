// What writes cut short leave beside a file, on real folders with real writer processes: one
// that has ended, a running Kivo, another running program, and this process itself.
#include <gtest/gtest.h>

#include <filesystem>

#include "../writers.h"
#include "secure_fs/internal.h"
#include "tree.h"

namespace secure_fs_test {
namespace {

using test_support::copy_of;
using test_support::temp_of;
using test_support::Writers;
namespace fs = std::filesystem;

// A process number alone says little, since the system hands it out again once its process has
// ended, so the question is which program runs under it now. The answer for this process is false,
// yet the tests below expect its own files to be left alone: that cannot rest on this check.
TEST(SaveLeftovers, TellsARunningKivoFromAnyOtherProcess) {
    TempDir tmp;
    Writers writers(tmp / "bin");
    EXPECT_TRUE(secure_fs::is_running_kivo(writers.kivo));
    EXPECT_FALSE(secure_fs::is_running_kivo(writers.other));
    EXPECT_FALSE(secure_fs::is_running_kivo(writers.gone));
    EXPECT_FALSE(secure_fs::is_running_kivo(::getpid()));  // a test program, not Kivo
}

// The writer starts after the last dot before the dash and the suffix, so a target may hold dots
// itself: ".a.b.c.1-0.kivo-tmp" gives target "a.b.c", writer 1 and sequence 0. Sequence 0 is fine
// but writer 0 is refused, and a number too big for its type makes the whole name no sibling.
TEST(SaveLeftovers, SiblingNamesSayTheirWriterAndTarget) {
    using K = secure_fs::SiblingKind;
    struct Case {
        std::string_view name;
        bool sibling;
        K kind;
        std::string_view target;
        pid_t writer;
        uint64_t sequence;
    } cases[] = {
        {".session.json.4242-7.kivo-tmp", true, K::temp, "session.json", 4242, 7},
        {".a.b.c.1-0.kivo-tmp", true, K::temp, "a.b.c", 1, 0},
        {"..kivo.5-5.kivo-tmp", true, K::temp, ".kivo", 5,
         5},  // the target ".kivo" starts with a dot
        {".notes.md.4242-18446744073709551615.kivo-bak", true, K::copy, "notes.md", 4242,
         UINT64_MAX},
        {".notes.md.kivo-tmp", false, K::temp, "", 0, 0},
        {"notes.md.4242-7.kivo-tmp", false, K::temp, "", 0, 0},
        {"..4242-7.kivo-tmp", false, K::temp, "", 0, 0},  // no target name
        {".a.42x-7.kivo-tmp", false, K::temp, "", 0, 0},
        {".a.-7.kivo-tmp", false, K::temp, "", 0, 0},
        {".a.42-.kivo-tmp", false, K::temp, "", 0, 0},
        {".a.0-7.kivo-tmp", false, K::temp, "", 0, 0},
        {".a.4242-7.kivo-tmp~", false, K::temp, "", 0, 0},
        {".a.99999999999999999999-7.kivo-tmp", false, K::temp, "", 0, 0},
        {".a.42-99999999999999999999.kivo-bak", false, K::temp, "", 0, 0},
        {".kivo-tmp-1", false, K::temp, "", 0, 0},
        {"notes.md", false, K::temp, "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = secure_fs::parse_sibling_name(c.name);
        ASSERT_EQ(got.has_value(), c.sibling);
        // Rows that are no sibling stop here, so their kind, target and numbers are mere fillers
        // that nothing compares.
        if (!got) continue;
        EXPECT_EQ(got->kind, c.kind);
        EXPECT_EQ(got->target, c.target);
        EXPECT_EQ(got->writer, c.writer);
        EXPECT_EQ(got->sequence, c.sequence);
    }
}

// The next save of a file takes away what earlier writes of that file, now dead, left: nothing
// of a writer still at work, of another file, or a copy of an old text.
TEST(SaveLeftovers, TheNextSaveRemovesDeadWritersTemporaryFilesOfItsFile) {
    TempDir t;
    Writers writers(t / "bin");
    const std::string dir = t / "project";
    fs::create_directories(dir);
    // This makes 253 bytes, which fits the usual limit of 255 for one name, but not with a dot in
    // front and the nine bytes of ".kivo-tmp" behind: the temporary name can hold just part of it.
    const std::string long_name = std::string(250, 'l') + ".md";
    const std::string linked = "linked.md";
    write_file(dir + "/notes.md", "old\n");
    write_file(dir + "/" + long_name, "old\n");
    write_file(dir + "/" + linked, "old\n");
    // With a second hard link, replacing the file by a rename would split the two names. The last
    // check of this test reads the new text under the other name, so this save has to write into
    // the existing file, and the cleanup has to happen on that path too.
    ASSERT_EQ(::link((dir + "/" + linked).c_str(), (t / "other-name.md").c_str()), 0);
    struct Case {
        std::string_view name;
        std::string leaf;  // the leftover's name in the folder
        bool gone;         // after saving notes.md, the long-named file and the linked one
    } cases[] = {
        {"ended writer", temp_of("notes.md", writers.gone), true},
        {"its number now another program's", temp_of("notes.md", writers.other), true},
        {"a long name, shortened in the temporary name", temp_of(long_name, writers.gone), true},
        {"a file saved in place", temp_of(linked, writers.gone), true},
        {"running Kivo", temp_of("notes.md", writers.kivo), false},
        {"this process", temp_of("notes.md", ::getpid()), false},
        {"another file's", temp_of("other.md", writers.gone), false},
        {"a copy of the old text", copy_of("notes.md", writers.gone), false},
    };
    for (const Case& c : cases) write_file(dir + "/" + c.leaf, "half written");
    // A link and a folder under a temporary name are no temporary files.
    fs::create_symlink(dir + "/notes.md", dir + "/" + temp_of("notes.md", 3));
    fs::create_directory(dir + "/" + temp_of("notes.md", 4));

    // A save clears the leftovers of its own target, so all three files are saved before the table
    // is checked. The leftover of other.md stays because nothing here saves that file.
    for (const std::string& leaf : {std::string("notes.md"), long_name, linked})
        ASSERT_TRUE(secure_fs::atomic_write_user(dir + "/" + leaf, dir, "new\n")) << leaf;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(!exists_no_follow(dir + "/" + c.leaf), c.gone);
    }
    EXPECT_TRUE(exists_no_follow(dir + "/" + temp_of("notes.md", 3)));
    EXPECT_TRUE(fs::is_directory(dir + "/" + temp_of("notes.md", 4)));
    EXPECT_EQ(read_file(dir + "/notes.md"), "new\n");
    EXPECT_EQ(read_file(t / "other-name.md"), "new\n");
}

TEST(SaveLeftovers, CopiesOfDeadWritersAreFoundAndSayWhetherTheyAreWhole) {
    TempDir t;
    Writers writers(t / "bin");
    const std::string dir = t / "project";
    fs::create_directories(dir);
    const std::string long_name = std::string(250, 'l') + ".md";
    struct Case {
        std::string_view name;
        std::string leaf;
        mode_t mode;
        std::string target;  // empty: not a leftover
        // Told by the file mode and not by the content: the rows below are all written with the
        // same three bytes, and kWholeCopyMode makes a copy count as whole, while 0600 marks one
        // cut short.
        bool whole;
    } cases[] = {
        {"whole copy of an ended writer", copy_of("notes.md", writers.gone),
         secure_fs::kWholeCopyMode, "notes.md", true},
        {"copy cut short", copy_of("draft.md", writers.other), 0600, "draft.md", false},
        {"a long name, shortened in the copy's name", copy_of(long_name, writers.gone),
         secure_fs::kWholeCopyMode, long_name, true},
        {"running Kivo's copy", copy_of("notes.md", writers.kivo), secure_fs::kWholeCopyMode, "",
         false},
        {"this process's copy", copy_of("notes.md", ::getpid()), secure_fs::kWholeCopyMode, "",
         false},
        {"a temporary file", temp_of("notes.md", writers.gone), 0600, "", false},
    };
    // The copy's name holds just part of this long name, yet the full one is expected as its
    // target, so the file itself is put in the folder to be found. The files notes.md and draft.md
    // are not there, and their copies are still reported.
    write_file(dir + "/" + long_name, "new\n");
    for (const Case& c : cases) write_file(dir + "/" + c.leaf, "old", c.mode);
    fs::create_symlink(dir + "/notes.md", dir + "/" + copy_of("link.md", writers.gone));

    auto folder = secure_fs::open_no_symlinks(dir, O_RDONLY | O_DIRECTORY);
    ASSERT_TRUE(folder);
    std::vector<secure_fs::LeftoverCopy> found = secure_fs::leftover_copies(folder->get());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto at = std::find_if(found.begin(), found.end(),
                               [&](const secure_fs::LeftoverCopy& f) { return f.name == c.leaf; });
        ASSERT_EQ(at != found.end(), !c.target.empty());
        if (at == found.end()) continue;
        EXPECT_EQ(at->target, c.target);
        EXPECT_EQ(at->whole, c.whole);
    }
    // These are the three rows with a target. A fourth entry would mean that the link under a
    // copy's name was taken for a copy, which the loop over the table cannot notice.
    EXPECT_EQ(found.size(), 3u);
    // Nothing is removed by looking.
    for (const Case& c : cases) EXPECT_TRUE(exists_no_follow(dir + "/" + c.leaf)) << c.name;
}

}  // namespace
}  // namespace secure_fs_test
