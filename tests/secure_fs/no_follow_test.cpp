// The no-follow primitives: both resolvers (the kernel's and the component walk) must refuse a
// link in any component alike, and every operation must leave the outside folder untouched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/openat2.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>

#include <cstdio>
#include <cstdlib>

#include "secure_fs/internal.h"
#include "tree.h"

namespace secure_fs_test {
namespace {

using secure_fs::Replace;
using secure_fs::detail::Resolver;
using secure_fs::detail::Scope;

std::string open_outcome(int dirfd, const std::string& path, int flags, Scope scope,
                         Resolver resolver) {
    auto fd = secure_fs::detail::open_resolved(dirfd, path, flags, 0644, scope, resolver);
    return fd ? std::string("ok") : err(fd.error().text);
}

struct OpenCase {
    std::string name;
    std::string path;
    int flags;
    std::string expected;
};

TEST(SecureFsNoFollow, BothResolversRefuseLinksInAnyComponent) {
    ConfinementTree t;
    const std::vector<OpenCase> cases = {
        {"plain file", t.in_root("dir/file.txt"), O_RDONLY, "ok"},
        {"folder", t.in_root("dir"), O_RDONLY | O_DIRECTORY, "ok"},
        {"folder with trailing slash", t.in_root("dir/"), O_RDONLY, "ok"},
        {"file with trailing slash", t.in_root("dir/file.txt/"), O_RDONLY, err(kNotADir)},
        {"dot-dot inside", t.in_root("dir/sub/../file.txt"), O_RDONLY, "ok"},
        {"link at the leaf", t.in_root("link_in"), O_RDONLY, err(kLinkRefused)},
        {"link to a folder at the leaf", t.in_root("link_dir_in"), O_RDONLY | O_DIRECTORY,
         err(kLinkRefused)},
        // A trailing slash makes a plain open follow a link; here it must not.
        {"link to a folder with trailing slash", t.in_root("link_dir_in/"), O_RDONLY,
         err(kLinkRefused)},
        {"link in the middle", t.in_root("link_dir_in/file.txt"), O_RDONLY, err(kLinkRefused)},
        {"link in the middle to outside", t.in_root("link_dir_out/secret.txt"), O_RDONLY,
         err(kLinkRefused)},
        {"dangling link", t.in_root("dangling"), O_RDONLY, err(kLinkRefused)},
        {"creating through a dangling link", t.in_root("dangling"), O_WRONLY | O_CREAT,
         err(kLinkRefused)},
        {"exclusive create on a dangling link", t.in_root("dangling"),
         O_WRONLY | O_CREAT | O_EXCL, err(kExists)},
        {"the link itself with O_PATH", t.in_root("link_in"), O_PATH | O_NOFOLLOW, "ok"},
        {"missing file", t.in_root("missing"), O_RDONLY, err(kNoSuchFile)},
        {"FIFO without blocking", t.in_root("fifo"), O_RDONLY | O_NONBLOCK, "ok"},
        {"file system root", "/", O_RDONLY | O_DIRECTORY, "ok"},
        {"empty path", "", O_RDONLY, err(kNoSuchFile)},
        {"NUL in the path", with_nul(t.in_root("dir"), "/file.txt"), O_RDONLY,
         err("invalid-path")},
    };
    // The same table runs with both resolvers, error texts included, so a caller cannot tell which
    // one served it. One tree is enough for all runs, since no row may change it: the rows with
    // O_CREAT are all expected to fail.
    for (Resolver resolver : {Resolver::kernel, Resolver::walk}) {
        for (const OpenCase& c : cases) {
            SCOPED_TRACE(c.name + (resolver == Resolver::kernel ? " (kernel)" : " (walk)"));
            EXPECT_EQ(open_outcome(AT_FDCWD, c.path, c.flags, Scope::anywhere, resolver),
                      c.expected);
        }
    }
    EXPECT_FALSE(exists_no_follow(t.in_root("missing-target")));
}

TEST(SecureFsNoFollow, BeneathKeepsOpensInsideTheFolder) {
    ConfinementTree t;
    auto root = secure_fs::open_no_symlinks(t.root(), O_RDONLY | O_DIRECTORY);
    ASSERT_TRUE(root) << root.error().text;
    // The text for EXDEV, which openat2 gives when a path leaves the folder under RESOLVE_BENEATH;
    // the walk has to give the same one. What counts is each step and not where the path ends:
    // "dir/../../root/dir/file.txt" goes down to depth 1, back to 0 and then above the start, so
    // it is refused although it would end inside. "dir/.." returns to depth 0 and is allowed.
    const std::string escape = "Invalid cross-device link (os error 18)";
    const std::vector<OpenCase> cases = {
        {"below", "dir/file.txt", O_RDONLY, "ok"},
        {"the folder itself", ".", O_RDONLY, "ok"},
        {"down and back up", "dir/..", O_RDONLY, "ok"},
        {"dot-dot out", "..", O_RDONLY, err(escape)},
        {"dot-dot escape", "../outside/secret.txt", O_RDONLY, err(escape)},
        {"escape after going down", "dir/../../root/dir/file.txt", O_RDONLY, err(escape)},
        {"absolute path", t.in_root("dir/file.txt"), O_RDONLY, err(escape)},
        {"link in the middle", "link_dir_in/file.txt", O_RDONLY, err(kLinkRefused)},
        {"link at the leaf", "link_in", O_RDONLY, err(kLinkRefused)},
    };
    for (Resolver resolver : {Resolver::kernel, Resolver::walk}) {
        for (const OpenCase& c : cases) {
            SCOPED_TRACE(c.name + (resolver == Resolver::kernel ? " (kernel)" : " (walk)"));
            EXPECT_EQ(open_outcome(root->get(), c.path, c.flags, Scope::beneath, resolver),
                      c.expected);
        }
    }
}

struct RenameCase {
    std::string name;
    std::string from;  // relative to the tree
    std::string to;
    Replace replace;
    std::string expected;
    std::string moved_to;  // where "hello" must be afterwards, if anywhere new
};

TEST(SecureFsNoFollow, RenameRefusesLinksAndLeavesOutsideAlone) {
    const std::vector<RenameCase> cases = {
        {"plain rename", "root/dir/file.txt", "root/dir/renamed.txt", Replace::allow, "ok",
         "root/dir/renamed.txt"},
        {"replace an existing file", "root/dir/file.txt", "root/dir/other.txt", Replace::allow,
         "ok", "root/dir/other.txt"},
        {"refuse an existing file", "root/dir/file.txt", "root/dir/other.txt", Replace::refuse,
         err(kExists), "root/dir/file.txt"},
        {"source through a link", "root/link_dir_in/file.txt", "root/dir/x", Replace::allow,
         err(kLinkRefused), "root/dir/file.txt"},
        {"target through a link", "root/dir/file.txt", "root/link_dir_out/x", Replace::allow,
         err(kLinkRefused), "root/dir/file.txt"},
        // The leaf is never followed: a link over the target is replaced as a link.
        {"target leaf is a link", "root/dir/file.txt", "root/link_out", Replace::allow, "ok",
         "root/link_out"},
        {"source dot-dot", "root/dir/..", "root/x", Replace::allow, err("path-without-name"),
         "root/dir/file.txt"},
        {"NUL in the target", "root/dir/file.txt", with_nul("root/dir/a", "b"), Replace::allow,
         err("invalid-path"), "root/dir/file.txt"},
    };
    for (const RenameCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new tree for each row, because a rename that works takes file.txt away from the next
        // row. The added other.txt gives Replace::allow and Replace::refuse an existing target to
        // meet.
        ConfinementTree t;
        write_file(t.tmp("root/dir/other.txt"), "other");
        EXPECT_EQ(describe(secure_fs::rename_no_symlinks(t.tmp(c.from), t.tmp(c.to), c.replace)),
                  c.expected);
        EXPECT_EQ(read_file(t.tmp(c.moved_to)), "hello");
        // Following link_out as a target would have changed secret.txt or left a new entry beside
        // it, so the folder's list and the secret's text are both checked, after refused renames
        // too.
        EXPECT_EQ(names_in(t.outside("")), std::vector<std::string>{"secret.txt"});
        EXPECT_EQ(read_file(t.outside("secret.txt")), "SECRET");
    }
}

TEST(SecureFsNoFollow, RenameMovesALinkItself) {
    ConfinementTree t;
    ASSERT_TRUE(secure_fs::rename_no_symlinks(t.in_root("link_out"), t.in_root("moved")));
    char target[256] = {};
    // readlink adds no NUL at the end. The zeroed buffer and the one byte held back make sure the
    // text is terminated for the comparison below.
    ASSERT_GT(::readlink(t.in_root("moved").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "../outside/secret.txt");
    EXPECT_EQ(read_file(t.outside("secret.txt")), "SECRET");
}

TEST(SecureFsNoFollow, RenameErrorsKeepTheErrorNumber) {
    ConfinementTree t;
    write_file(t.in_root("dir/other.txt"), "other");
    auto refused = secure_fs::rename_no_symlinks(t.in_root("dir/file.txt"),
                                                 t.in_root("dir/other.txt"), Replace::refuse);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, EEXIST);
    // The file system root has no parent to open, so the path itself is at fault and no system
    // error stands behind it: the code is 0, and io_error must then give the fixed text instead of
    // one made from an error number.
    auto own = secure_fs::rename_no_symlinks("/", t.in_root("x"));
    ASSERT_FALSE(own);
    EXPECT_EQ(own.error().code, 0);
    EXPECT_EQ(secure_fs::io_error(own.error()), "path-without-parent");
}

struct CreateCase {
    std::string name;
    std::string path;
    std::string expected;
};

TEST(SecureFsNoFollow, CreateDirRefusesLinkedParents) {
    // Fixes the mask, so that the mode 0755 checked below does not depend on the shell that
    // started the tests. A mask of 077, for instance, would turn 0755 into 0700.
    UmaskScope mask(022);
    ConfinementTree t;
    const std::vector<CreateCase> cases = {
        {"new folder", t.in_root("dir/new"), "ok"},
        {"existing folder", t.in_root("dir/sub"), err(kExists)},
        {"leaf is a link", t.in_root("link_dir_out"), err(kExists)},
        {"parent is a link inside", t.in_root("link_dir_in/made"), err(kLinkRefused)},
        {"parent is a link outside", t.in_root("link_dir_out/made"), err(kLinkRefused)},
        {"missing parent", t.in_root("nope/new"), err(kNoSuchFile)},
        {"leaf dot-dot", t.in_root("dir/.."), err("path-without-name")},
        {"file system root", "/", err("path-without-parent")},
    };
    for (const CreateCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(secure_fs::create_dir_no_symlinks(c.path)), c.expected);
    }
    EXPECT_EQ(mode_of(t.in_root("dir/new")), 0755u);
    // Shows what a followed link would have left behind: dir/made through the link that stays
    // inside the root, and a new entry in the outside folder through the other one.
    EXPECT_FALSE(exists_no_follow(t.in_root("dir/made")));
    EXPECT_EQ(names_in(t.outside("")), std::vector<std::string>{"secret.txt"});
}

TEST(SecureFsNoFollow, CreateSymlinkStoresTheTargetAsGiven) {
    ConfinementTree t;
    // The target is stored as plain text and neither resolved nor tidied up: it leads upwards,
    // holds spaces and names nothing that has to exist.
    const std::string target = "../ odd target/with spaces";
    ASSERT_TRUE(secure_fs::create_symlink_no_symlinks(target, t.in_root("dir/made")));
    char stored[256] = {};
    ASSERT_GT(::readlink(t.in_root("dir/made").c_str(), stored, sizeof stored - 1), 0);
    EXPECT_EQ(stored, target);

    const std::vector<CreateCase> cases = {
        {"existing name", t.in_root("dir/file.txt"), err(kExists)},
        {"parent is a link outside", t.in_root("link_dir_out/made"), err(kLinkRefused)},
        {"leaf dot", t.in_root("dir/."), err("path-without-name")},
    };
    for (const CreateCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(secure_fs::create_symlink_no_symlinks("x", c.path)), c.expected);
    }
    // A C string ends at the first NUL, so the system call would store "a" and lose the rest
    // without an error. The target must therefore be refused before the call, as a path with a NUL
    // is.
    EXPECT_EQ(describe(secure_fs::create_symlink_no_symlinks(with_nul("a", "b"),
                                                             t.in_root("dir/n"))),
              err("invalid-path"));
    EXPECT_EQ(names_in(t.outside("")), std::vector<std::string>{"secret.txt"});
}

TEST(SecureFsNoFollow, FolderPermissionsAreSetOnTheFolderItself) {
    ConfinementTree t;
    // Sets a known mode that differs from the 0700 tried below through the link. If a setter
    // followed link_dir_out, the check at the end would find 0700 in place of 0755.
    ASSERT_EQ(::chmod(t.outside("").c_str(), 0755), 0);
    EXPECT_EQ(describe(secure_fs::set_dir_permissions_no_symlinks(t.in_root("dir"), 0750)), "ok");
    EXPECT_EQ(mode_of(t.in_root("dir")), 0750u);
    EXPECT_EQ(describe(secure_fs::set_private_dir_permissions(t.in_root("dir/sub"))), "ok");
    EXPECT_EQ(mode_of(t.in_root("dir/sub")), 0700u);

    const std::vector<CreateCase> cases = {
        {"link to a folder outside", t.in_root("link_dir_out"), err(kLinkRefused)},
        {"below a link", t.in_root("link_dir_in/sub"), err(kLinkRefused)},
        {"a file", t.in_root("dir/file.txt"), err(kNotADir)},
        {"missing", t.in_root("gone"), err(kNoSuchFile)},
    };
    for (const CreateCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(secure_fs::set_dir_permissions_no_symlinks(c.path, 0700)), c.expected);
        EXPECT_EQ(describe(secure_fs::set_private_dir_permissions(c.path)), c.expected);
    }
    EXPECT_EQ(mode_of(t.outside("")), 0755u);
    EXPECT_EQ(mode_of(t.in_root("dir/file.txt")), 0644u);
}

TEST(SecureFsNoFollow, OpenRegularRefusesEverythingButFilesWithoutBlocking) {
    ConfinementTree t;
    // A bound socket file: opening it fails in the kernel, without waiting.
    int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sock, 0);
    // Takes over the descriptor, so that it is closed on return, also when a later ASSERT leaves
    // the test early. The raw number stays in use for bind.
    base::UniqueFd sock_owner(sock);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string sock_path = t.in_root("sock");
    // The strict comparison keeps one byte of sun_path free. As addr starts zeroed, that byte ends
    // the path, which std::copy does not do. A path that is too long stops the test before the
    // copy could write past the array.
    ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
    std::copy(sock_path.begin(), sock_path.end(), addr.sun_path);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    const std::vector<CreateCase> cases = {
        {"FIFO without a writer", t.in_root("fifo"), err("not-regular")},
        {"folder", t.in_root("dir"), err("not-regular")},
        {"character device", "/dev/null", err("not-regular")},
        // The kernel refuses to open it (ENXIO); what it is decides the answer.
        {"socket", sock_path, err("not-regular")},
        {"link to a regular file", t.in_root("link_in"), err(kLinkRefused)},
        {"file below a link", t.in_root("link_dir_in/file.txt"), err(kLinkRefused)},
        {"missing", t.in_root("missing"), err(kNoSuchFile)},
        {"NUL", with_nul(t.in_root("dir/file.txt"), ""), err("invalid-path")},
    };
    for (const CreateCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A plain read-only open of a FIFO waits until a writer comes, and the one in the table
        // has none. This open must not wait, or the test would hang here instead of failing.
        auto fd = secure_fs::open_regular_nonblocking(c.path);
        EXPECT_EQ(fd ? std::string("ok") : err(fd.error()), c.expected);
    }

    auto fd = secure_fs::open_regular_nonblocking(t.in_root("dir/file.txt"));
    ASSERT_TRUE(fd) << fd.error();
    // O_NONBLOCK may serve the open alone: the caller must get a descriptor with ordinary blocking
    // reads, so the flag has to be off again. Close-on-exec must be set, so that programs started
    // later do not inherit the file.
    EXPECT_EQ(::fcntl(fd->get(), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(fd->get(), F_GETFD) & FD_CLOEXEC, 0);
    char buf[8] = {};
    EXPECT_EQ(::read(fd->get(), buf, sizeof buf), 5);
}

TEST(SecureFsNoFollow, OpenParentGivesTheFolderAndTheLeaf) {
    ConfinementTree t;
    auto parent = secure_fs::open_parent_no_symlinks(t.in_root("dir/file.txt"));
    ASSERT_TRUE(parent) << parent.error().text;
    EXPECT_EQ(parent->leaf, "file.txt");
    struct stat st;
    // The leaf is looked up from the opened folder and not by its full path again, so a folder
    // above it that is swapped in the meantime cannot lead elsewhere.
    EXPECT_EQ(::fstatat(parent->fd.get(), parent->leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW), 0);
    // Opened readable, so it serves for a folder flush too.
    EXPECT_TRUE(secure_fs::detail::full_sync(parent->fd.get()));

    // The link is in the parent part here, so there is no folder to give back. The error keeps the
    // number ELOOP, by which callers can tell a refused link from a missing path.
    auto linked = secure_fs::open_parent_no_symlinks(t.in_root("link_dir_in/file.txt"));
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().code, ELOOP);
}

// Makes openat2 fail with `err` for the rest of this process, as a sandbox or an old kernel does.
void refuse_openat2(int err) {
    // Loads the number of the system call and compares it. On a match the jump skips 0
    // instructions and reaches the return with the error number; otherwise it skips 1 and reaches
    // the plain allow. Other calls thus work as before, which the fallback needs.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(err) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    // Without PR_SET_NO_NEW_PRIVS an ordinary user may not install a filter, so it comes first.
    // Neither setting can be taken back, which is why this must run in a child process.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        std::fprintf(stderr, "cannot install the filter\n");
        std::_Exit(3);
    }
}

// Runs in a child with openat2 refused: the helpers must fall back to the walk and keep every
// guarantee. Exits 0 when all checks hold.
[[noreturn]] void run_without_openat2(int err) {
    ConfinementTree t;
    refuse_openat2(err);
    int failures = 0;
    // Counts and reports failures but goes on, so one run shows them all. The parent judges this
    // child by its exit status and its stderr, hence no gtest macros here.
    auto check = [&](bool good, const char* what) {
        if (!good) {
            std::fprintf(stderr, "failed: %s\n", what);
            ++failures;
        }
    };
    open_how how{};
    how.flags = O_RDONLY;
    // Proves that the filter works. If openat2 still answered, the checks below could pass by the
    // kernel's resolver and say nothing about the walk.
    check(::syscall(SYS_openat2, AT_FDCWD, "/", &how, sizeof how) < 0 && errno == err,
          "openat2 is refused");
    auto linked = secure_fs::open_no_symlinks(t.in_root("link_dir_in/file.txt"), O_RDONLY);
    check(!linked && linked.error().code == ELOOP, "a link in the middle is refused");
    auto read = secure_fs::read_regular_limited(t.in_root("dir/file.txt"), t.root(), 100);
    check(read && *read == "hello", "a limited read works");
    check(secure_fs::atomic_write_user(t.in_root("dir/file.txt"), t.root(), "new").ok() &&
              read_file(t.in_root("dir/file.txt")) == "new",
          "an atomic write works");
    check(!secure_fs::create_dir_no_symlinks(t.in_root("link_dir_out/x")),
          "a folder below a link is refused");
    check(!secure_fs::rename_no_symlinks(t.in_root("dir/file.txt"), t.in_root("link_dir_out/x")),
          "a rename through a link is refused");
    check(names_in(t.outside("")) == std::vector<std::string>{"secret.txt"},
          "nothing appeared outside");
    if (failures == 0) std::fprintf(stderr, "fallback checks passed\n");
    std::_Exit(failures == 0 ? 0 : 1);
}

TEST(SecureFsNoFollowDeathTest, HelpersFallBackWhenOpenat2IsRefused) {
    // This style starts the test program anew for the child, where the default would fork the
    // running process with whatever threads it has. The filter stays in the child, so other tests
    // keep openat2.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Both numbers have to lead to the walk: ENOSYS says the kernel does not know the call, and
    // EPERM is a usual answer of sandboxes that forbid it.
    for (int err : {ENOSYS, EPERM}) {
        SCOPED_TRACE(err);
        EXPECT_EXIT(run_without_openat2(err), ::testing::ExitedWithCode(0),
                    "fallback checks passed");
    }
}

}  // namespace
}  // namespace secure_fs_test
