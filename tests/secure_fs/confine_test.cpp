// Confinement of paths to a root on a real tree with links, a FIFO and an outside folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>

#include "secure_fs/secure_fs.h"
#include "tree.h"

namespace secure_fs_test {
namespace {

using secure_fs::Root;

// One row of a table. `expected` is the result as text, either "ok", with the path where the call
// returns one, or "err" with its message, so that one comparison covers success and failure.
struct Case {
    std::string name;
    std::string path;
    // `nullopt` means that no confinement applies, which is different from "/", a real root that
    // everything lies under.
    Root root;
    std::string expected;
};

TEST(SecureFsConfine, CanonicalExistingConfinesEveryKindOfPath) {
    ConfinementTree t;
    // Many spellings below must lead to this one string: dots, dot-dots and links are resolved
    // first, and the result is what gets compared with the root.
    const std::string file = t.in_root("dir/file.txt");
    // Two groups of rows are easy to misread. A link that cannot be resolved, whether its target
    // is missing or it points to itself, is "dangling-symlink", but a path below such a link gets
    // the plain system error. And a C call would stop at the NUL and see only the folder `dir`,
    // which is inside, so the path must be refused as a whole.
    const std::vector<Case> cases = {
        {"plain file", file, t.root(), ok(file)},
        {"the root itself", t.root(), t.root(), ok(t.root())},
        {"dot components", t.in_root("./dir/./file.txt"), t.root(), ok(file)},
        {"dot-dot staying inside", t.in_root("dir/sub/../file.txt"), t.root(), ok(file)},
        {"trailing slash on a folder", t.in_root("dir/"), t.root(), ok(t.in_root("dir"))},
        {"repeated slashes", t.in_root("dir//sub///"), t.root(), ok(t.in_root("dir/sub"))},
        {"trailing slash on a file", file + "/", t.root(), err(kNotADir)},
        {"dot-dot above the root", t.in_root(".."), t.root(), err("outside-workspace")},
        {"dot-dot escape", t.in_root("dir/../../outside/secret.txt"), t.root(),
         err("outside-workspace")},
        {"absolute path elsewhere", t.outside("secret.txt"), t.root(), err("outside-workspace")},
        {"file system root", "/", t.root(), err("outside-workspace")},
        // Whole components: .../rootbc is not under .../root.
        {"sibling sharing the prefix", t.tmp("rootbc/file.txt"), t.root(),
         err("outside-workspace")},
        {"link at the leaf, inside", t.in_root("link_in"), t.root(), ok(file)},
        {"link at the leaf, outside", t.in_root("link_out"), t.root(), err("outside-workspace")},
        {"link in the middle, inside", t.in_root("link_dir_in/file.txt"), t.root(), ok(file)},
        {"link in the middle, outside", t.in_root("link_dir_out/secret.txt"), t.root(),
         err("outside-workspace")},
        {"dangling link", t.in_root("dangling"), t.root(), err("dangling-symlink")},
        {"link pointing to itself", t.in_root("loop"), t.root(), err("dangling-symlink")},
        {"missing file", t.in_root("missing.txt"), t.root(), err(kNoSuchFile)},
        {"below a dangling link", t.in_root("dangling/x"), t.root(), err(kNoSuchFile)},
        {"a FIFO is just a path here", t.in_root("fifo"), t.root(), ok(t.in_root("fifo"))},
        {"NUL in the path", with_nul(t.in_root("dir"), "/../../outside/secret.txt"), t.root(),
         err("invalid-path")},
        {"no root confines nothing", t.outside("secret.txt"), std::nullopt,
         ok(t.outside("secret.txt"))},
        {"root is a file", file, file, err("not-a-dir")},
        {"root is missing", file, t.in_root("gone"), err(kNoSuchFile)},
        {"root given through a link", file, t.in_root("link_dir_in"), ok(file)},
        {"root with a trailing slash", file, t.root() + "/", ok(file)},
        {"file system root as root", t.outside("secret.txt"), std::string("/"),
         ok(t.outside("secret.txt"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(secure_fs::canonical_existing(c.path, c.root)), c.expected);
    }
}

TEST(SecureFsConfine, RelativePathsResolveFromTheWorkingFolder) {
    ConfinementTree t;
    char old_cwd[PATH_MAX];
    // The working folder belongs to the whole process, so it is saved here and put back at the
    // end; otherwise later tests would start inside this tree.
    ASSERT_NE(::getcwd(old_cwd, sizeof old_cwd), nullptr);
    ASSERT_EQ(::chdir(t.in_root("dir").c_str()), 0);
    // From root/dir, ".." is the root itself and "../.." the folder above it. So
    // "../../outside/secret.txt" leaves the root, while "sub/.." comes back to root/dir.
    const std::vector<Case> cases = {
        {"relative inside", "file.txt", t.root(), ok(t.in_root("dir/file.txt"))},
        {"relative dot-dot inside", "sub/..", t.root(), ok(t.in_root("dir"))},
        {"relative escape", "../../outside/secret.txt", t.root(), err("outside-workspace")},
        {"relative root", "file.txt", std::string(".."), ok(t.in_root("dir/file.txt"))},
        {"relative root, path outside it", "../../rootbc/file.txt", std::string(".."),
         err("outside-workspace")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(secure_fs::canonical_existing(c.path, c.root)), c.expected);
    }
    // A bare name has no folder part, so its parent is the working folder and the answer is
    // absolute. For "../../new.txt" the parent is the folder above the root, which is refused
    // although the file does not exist.
    const std::vector<Case> leaf_cases = {
        {"bare name", "new.txt", t.root(), ok(t.in_root("dir/new.txt"))},
        {"relative leaf escape", "../../new.txt", t.root(), err("outside-workspace")},
    };
    for (const Case& c : leaf_cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(secure_fs::resolve_leaf_in_root(c.path, c.root)), c.expected);
    }
    ASSERT_EQ(::chdir(old_cwd), 0);
}

// The parent is resolved and checked, then the leaf is put back as written: for dir/sub/../new the
// parent becomes `dir` and the answer dir/new. The leaf need not exist, but its parent must.
TEST(SecureFsConfine, ResolveLeafConfinesTheParentAndKeepsTheLeaf) {
    ConfinementTree t;
    // Leaves "." and ".." are refused because they would be added after the check: with the root
    // as the checked parent, a leaf ".." would name the folder above it. A trailing slash does not
    // hide them, as "dir/./" shows.
    const std::vector<Case> cases = {
        {"new leaf", t.in_root("dir/new.txt"), t.root(), ok(t.in_root("dir/new.txt"))},
        {"existing file", t.in_root("dir/file.txt"), t.root(), ok(t.in_root("dir/file.txt"))},
        // The leaf is not resolved: a rename or trash of the link acts on the link.
        {"leaf link pointing outside", t.in_root("link_out"), t.root(),
         ok(t.in_root("link_out"))},
        {"dangling leaf link", t.in_root("dangling"), t.root(), ok(t.in_root("dangling"))},
        {"parent link inside", t.in_root("link_dir_in/new"), t.root(), ok(t.in_root("dir/new"))},
        {"parent link outside", t.in_root("link_dir_out/new"), t.root(),
         err("outside-workspace")},
        {"parent dot-dot", t.in_root("dir/sub/../new"), t.root(), ok(t.in_root("dir/new"))},
        {"parent escapes", t.in_root("../outside/new"), t.root(), err("outside-workspace")},
        {"missing parent", t.in_root("missing/new"), t.root(), err(kNoSuchFile)},
        // Only confinement is judged here; the operation that follows fails on the file.
        {"parent is a file", t.in_root("dir/file.txt/new"), t.root(),
         ok(t.in_root("dir/file.txt/new"))},
        {"trailing slash", t.in_root("dir/new/"), t.root(), ok(t.in_root("dir/new"))},
        {"leaf dot-dot", t.in_root("dir/.."), t.root(), err("path-without-name")},
        {"leaf dot", t.in_root("dir/."), t.root(), err("path-without-name")},
        {"leaf dot with slash", t.in_root("dir/./"), t.root(), err("path-without-name")},
        {"file system root", "/", t.root(), err("path-without-parent")},
        {"empty path", "", t.root(), err("path-without-parent")},
        // The root's own parent lies outside it: the root cannot be renamed through this.
        {"the root itself", t.root(), t.root(), err("outside-workspace")},
        {"root is a file", t.in_root("dir/new"), t.in_root("dir/file.txt"), err("not-a-dir")},
        {"NUL in the leaf", with_nul(t.in_root("dir/new"), "x"), t.root(), err("invalid-path")},
        {"no root", t.outside("new"), std::nullopt, ok(t.outside("new"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(secure_fs::resolve_leaf_in_root(c.path, c.root)), c.expected);
    }
}

// A plain text prefix is not enough: "rootbc" starts with "root" but is a sibling of it. The match
// must end at a slash or at the end of the path.
TEST(SecureFsConfine, UnderMeansWholeComponents) {
    ConfinementTree t;
    // The root "/" is a special case for such a comparison, as it already ends in the slash that
    // other roots need added. The root counts as lying under itself.
    const std::vector<Case> cases = {
        {"the root", t.root(), t.root(), "ok"},
        {"below the root", t.in_root("dir/x"), t.root(), "ok"},
        {"shared prefix only", t.tmp("rootbc"), t.root(), err("outside-workspace")},
        {"parent of the root", t.tmp(""), t.root(), err("outside-workspace")},
        {"anything under /", t.tmp("rootbc"), std::string("/"), "ok"},
        {"no root", "/etc", std::nullopt, "ok"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(secure_fs::ensure_under_root(c.path, c.root)), c.expected);
    }
}

// The split works on the text alone, so the paths here need not exist and links play no part.
TEST(SecureFsConfine, SplitPathFindsParentAndLeaf) {
    struct Split {
        std::string_view path;
        std::string expected;
    };
    // For "//a//b//" the slashes at the end go first, then the leaf "b" is taken, then the slashes
    // before it go, leaving "//a" with its leading pair. A parent that would be empty becomes "/"
    // for "/a" and "." for "a". A "." inside the parent stays, since nothing is normalized here.
    const Split cases[] = {
        {"/a/b", "ok /a | b"},
        {"/a/b/", "ok /a | b"},
        {"//a//b//", "ok //a | b"},
        {"/a", "ok / | a"},
        {"a", "ok . | a"},
        {"a/./b", "ok a/. | b"},
        {"", "err path-without-parent"},
        {"/", "err path-without-parent"},
        {"///", "err path-without-parent"},
        {".", "err path-without-name"},
        {"..", "err path-without-name"},
        {"/a/..", "err path-without-name"},
        {"a/.", "err path-without-name"},
    };
    for (const Split& c : cases) {
        SCOPED_TRACE(std::string(c.path));
        auto parts = secure_fs::split_path(std::string(c.path));
        // Parent and leaf are joined into one text, so a row can state both, or the error, in a
        // single string.
        std::string got = parts ? ok(parts->parent + " | " + parts->leaf) : err(parts.error());
        EXPECT_EQ(got, c.expected);
    }
}

// An error is either the system's, with its text and "(os error N)", or one of the module's own,
// whose words come out unchanged. `io_error` takes a bare errno value as well as an `IoError`.
TEST(SecureFsConfine, OsErrorTextHasTheSystemForm) {
    EXPECT_EQ(secure_fs::io_error(ENOENT), kNoSuchFile);
    EXPECT_EQ(secure_fs::io_error(secure_fs::IoError::os(EEXIST)), kExists);
    // The number is kept beside the text, so a caller can test for EEXIST without reading the
    // message.
    EXPECT_EQ(secure_fs::IoError::os(EEXIST).code, EEXIST);
    EXPECT_EQ(secure_fs::io_error(secure_fs::IoError::own("path-without-name")),
              "path-without-name");
}

}  // namespace
}  // namespace secure_fs_test
