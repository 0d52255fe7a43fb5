// What a save of an existing file must never change: the bytes of a file the user may not write,
// and the owner, group, mode and other names of one it may. Root writes anything, so the cases
// of an ordinary user run in a child that has become one (uid and gid 65534) on files made for it.
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <functional>

#include "../as_user.h"
#include "secure_fs/internal.h"
#include "tree.h"

namespace secure_fs_test {
namespace {

using test_support::as_user;
using test_support::kGroup;
using test_support::kUser;

struct Owner {
    uid_t uid;
    gid_t gid;
};

Owner owner_of(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return {static_cast<uid_t>(-1), static_cast<gid_t>(-1)};
    return {st.st_uid, st.st_gid};
}

ino_t inode_of(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

void own(const std::string& path, uid_t uid, gid_t gid) {
    if (::lchown(path.c_str(), uid, gid) != 0) throw std::runtime_error("chown " + path);
}

class SaveKeeps : public ::testing::Test {
protected:
    void SetUp() override {
        // Files of another user can only be made, and the user only be become, by root; CI runs
        // as root.
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to make files of other users";
        ::chmod(t.path().c_str(), 0755);
    }
    TempDir t;
};

TEST_F(SaveKeeps, AFileTheUserMayNotWriteIsNotReplaced) {
    const std::string project = t / "project";
    ASSERT_EQ(::mkdir(project.c_str(), 0755), 0);
    own(project, kUser, kGroup);
    // The folder is the user's, so a rename over any of these would succeed.
    struct Case {
        std::string_view name;
        std::string leaf;
        mode_t mode;
        uid_t uid;
        std::string expected;
    } cases[] = {
        {"own file without write permission", "locked.txt", 0444, kUser, err("read-only")},
        {"another user's file, not writable by others", "theirs.txt", 0644, 0, err("read-only")},
        {"own file without any permission", "none.txt", 0000, kUser, err("read-only")},
        // The control: the same user saves a file it may write.
        {"own writable file", "mine.txt", 0644, kUser, "ok"},
    };
    for (const Case& c : cases) {
        write_file(project + "/" + c.leaf, "old text\n", c.mode);
        own(project + "/" + c.leaf, c.uid, c.uid == 0 ? 0 : kGroup);
    }
    std::string answers = as_user([&] {
        std::string out;
        for (const Case& c : cases)
            out += describe(secure_fs::atomic_write_user(project + "/" + c.leaf, project, "new text\n")) + "\n";
        return out;
    });
    std::string expected;
    for (const Case& c : cases) expected += c.expected + "\n";
    EXPECT_EQ(answers, expected);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = project + "/" + c.leaf;
        EXPECT_EQ(read_file(path), c.expected == "ok" ? "new text\n" : "old text\n");
        EXPECT_EQ(mode_of(path), c.mode);
        EXPECT_EQ(owner_of(path).uid, c.uid);
    }
    std::vector<std::string> leaves;
    for (const Case& c : cases) leaves.push_back(c.leaf);
    std::sort(leaves.begin(), leaves.end());
    EXPECT_EQ(names_in(project), leaves);
}

TEST_F(SaveKeeps, OwnerGroupModeAndOtherNamesStay) {
    struct Case {
        std::string_view name;
        std::string leaf;
        mode_t mode;
        Owner owner;
        bool second_name;
        bool same_inode;  // saved in place rather than replaced by a rename
    } cases[] = {
        {"another user's file", "theirs.txt", 0640, {kUser, kGroup}, false, true},
        {"own file of another group", "shared.txt", 0660, {0, kGroup}, false, false},
        {"own file with a second name", "linked.txt", 0600, {0, 0}, true, true},
        {"another user's file with a second name", "both.txt", 0604, {kUser, kGroup}, true, true},
        {"own executable", "run.sh", 0751, {0, 0}, false, false},
    };
    UmaskScope mask(077);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = t / c.leaf;
        write_file(path, "old text that is longer than the new one\n", c.mode);
        own(path, c.owner.uid, c.owner.gid);
        if (c.second_name) {
            ASSERT_EQ(::link(path.c_str(), (t / ("other-" + c.leaf)).c_str()), 0);
        }
        ino_t before = inode_of(path);

        EXPECT_EQ(describe(secure_fs::atomic_write_user(path, t.path(), "new\n")), "ok");
        EXPECT_EQ(read_file(path), "new\n");
        EXPECT_EQ(mode_of(path), c.mode);
        EXPECT_EQ(owner_of(path).uid, c.owner.uid);
        EXPECT_EQ(owner_of(path).gid, c.owner.gid);
        EXPECT_EQ(inode_of(path) == before, c.same_inode);
        if (c.second_name) {
            EXPECT_EQ(read_file(t / ("other-" + c.leaf)), "new\n");
        }
    }
    // Neither temporary files nor copies of the old text are left.
    for (const std::string& name : names_in(t.path()))
        EXPECT_FALSE(name.starts_with('.')) << name;
}

TEST_F(SaveKeeps, TheUserSavesAnotherUsersFileInPlace) {
    const std::string project = t / "project";
    ASSERT_EQ(::mkdir(project.c_str(), 0755), 0);
    own(project, kUser, kGroup);
    const std::string path = project + "/open.txt";
    write_file(path, "old\n", 0666);
    own(path, 0, 0);
    // A second name in a folder the user may not write, which a split would leave behind.
    const std::string other = t / "other-name.txt";
    ASSERT_EQ(::link(path.c_str(), other.c_str()), 0);
    // The user may write the file but not the folder: no copy of the old text can be made, so
    // the file is not touched either.
    const std::string closed = t / "closed";
    ASSERT_EQ(::mkdir(closed.c_str(), 0755), 0);
    write_file(closed + "/file.txt", "old\n", 0666);
    own(closed + "/file.txt", kUser, kGroup);
    ASSERT_EQ(::link((closed + "/file.txt").c_str(), (t / "closed-other.txt").c_str()), 0);

    std::string answers = as_user([&] {
        return describe(secure_fs::atomic_write_user(path, project, "new text\n")) + "\n" +
               describe(secure_fs::atomic_write_user(closed + "/file.txt", closed, "new text\n")) + "\n";
    });
    EXPECT_EQ(answers, "ok\nerr read-only-folder\n");
    EXPECT_EQ(read_file(path), "new text\n");
    EXPECT_EQ(read_file(other), "new text\n");
    EXPECT_EQ(owner_of(path).uid, 0u);
    EXPECT_EQ(mode_of(path), 0666u);
    EXPECT_EQ(names_in(project), std::vector<std::string>{"open.txt"});
    EXPECT_EQ(read_file(closed + "/file.txt"), "old\n");
    EXPECT_EQ(names_in(closed), std::vector<std::string>{"file.txt"});
}

// A folder that takes no new name keeps a save from making its temporary file or its copy: the
// answer names the folder, not the file, which the user may well write.
TEST_F(SaveKeeps, AFolderThatCannotBeWrittenIsNamedAsTheReason) {
    const std::string project = t / "project";
    ASSERT_EQ(::mkdir(project.c_str(), 0755), 0);
    struct Case {
        std::string_view name;
        std::string leaf;
        bool second_name;  // saved in place, through a copy beside it
        bool exists;
    } cases[] = {
        {"own writable file", "mine.txt", false, true},
        {"own writable file with a second name", "linked.txt", true, true},
        {"a new file", "new.txt", false, false},
    };
    for (const Case& c : cases) {
        if (!c.exists) continue;
        write_file(project + "/" + c.leaf, "old\n", 0644);
        own(project + "/" + c.leaf, kUser, kGroup);
        if (c.second_name) {
            ASSERT_EQ(::link((project + "/" + c.leaf).c_str(), (t / c.leaf).c_str()), 0);
        }
    }
    own(project, kUser, kGroup);
    ASSERT_EQ(::chmod(project.c_str(), 0555), 0);
    std::string answers = as_user([&] {
        std::string out;
        for (const Case& c : cases)
            out +=
                describe(secure_fs::atomic_write_user(project + "/" + c.leaf, project, "new\n")) +
                "\n";
        return out;
    });
    ::chmod(project.c_str(), 0755);
    std::string expected;
    for (size_t i = 0; i < std::size(cases); ++i)
        expected += err(secure_fs::kReadOnlyFolder) + "\n";
    EXPECT_EQ(answers, expected);
    EXPECT_EQ(names_in(project), (std::vector<std::string>{"linked.txt", "mine.txt"}));
    EXPECT_EQ(read_file(project + "/mine.txt"), "old\n");
    EXPECT_EQ(read_file(project + "/linked.txt"), "old\n");
}

TEST_F(SaveKeeps, AnInPlaceSaveThatFailsPutsTheOldTextBack) {
    const std::string path = t / "linked.txt";
    const std::string old_text(600, 'o');
    write_file(path, old_text, 0644);
    ASSERT_EQ(::link(path.c_str(), (t / "other.txt").c_str()), 0);
    // A file-size limit stops the write part-way, as a full disk would, for root too.
    rlimit old_limit;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old_limit;
    small.rlim_cur = 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto result = secure_fs::atomic_write_user(path, t.path(), std::string(5000, 'n'));
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(describe(result), err("File too large (os error 27)"));
    EXPECT_EQ(read_file(path), old_text);
    EXPECT_EQ(read_file(t / "other.txt"), old_text);
    EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{"linked.txt", "other.txt"}));
}

// Saves `text` to `path` in a child process that may write no file past 1000 bytes: the
// file-size limit's signal ends it in the middle of the save, as a crash would. The child's
// number, or 0 when it ended otherwise.
pid_t save_ended_past_1000_bytes(const std::string& path, const std::string& root,
                                 const std::string& text) {
    pid_t child = ::fork();
    if (child == 0) {
        rlimit none{0, 0};
        ::setrlimit(RLIMIT_CORE, &none);
        rlimit small{1000, 1000};
        ::setrlimit(RLIMIT_FSIZE, &small);
        ::signal(SIGXFSZ, SIG_DFL);
        (void)secure_fs::atomic_write_user(path, root, text);
        ::_exit(0);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return 0;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ ? child : 0;
}

// The file-size limit's signal ends the writer in the middle of writing the file, as a crash
// would: the file is torn, and the copy beside it holds the old text whole.
TEST(SecureFsSaveInPlace, AWriterEndedMidWayLeavesTheOldTextBesideTheFile) {
    TempDir t;
    const std::string path = t / "linked.txt";
    const std::string old_text(600, 'o');
    write_file(path, old_text, 0644);
    ASSERT_EQ(::link(path.c_str(), (t / "other.txt").c_str()), 0);
    const pid_t child = save_ended_past_1000_bytes(path, t.path(), std::string(5000, 'n'));
    ASSERT_GT(child, 0);

    EXPECT_EQ(read_file(path), std::string(1000, 'n'));
    const std::string copy_prefix = ".linked.txt." + std::to_string(child) + "-";
    std::vector<std::string> names = names_in(t.path());
    ASSERT_EQ(names.size(), 3u);
    EXPECT_TRUE(names[0].starts_with(copy_prefix) && names[0].ends_with(".kivo-bak")) << names[0];
    EXPECT_EQ(read_file(t / names[0]), old_text);
    // Readable by this user alone, and marked whole: the file may hold part of the new text.
    EXPECT_EQ(mode_of(t / names[0]), secure_fs::kWholeCopyMode);
}

// Ended while the copy of the old text is still being written, the writer has not touched the
// file: the file is whole, and the copy is not marked whole.
TEST(SecureFsSaveInPlace, AWriterEndedWhileCopyingLeavesTheFileWholeAndTheCopyCutShort) {
    TempDir t;
    const std::string path = t / "linked.txt";
    const std::string old_text(5000, 'o');
    write_file(path, old_text, 0644);
    ASSERT_EQ(::link(path.c_str(), (t / "other.txt").c_str()), 0);
    ASSERT_GT(save_ended_past_1000_bytes(path, t.path(), "new\n"), 0);

    EXPECT_EQ(read_file(path), old_text);
    std::vector<std::string> names = names_in(t.path());
    ASSERT_EQ(names.size(), 3u);
    EXPECT_TRUE(names[0].ends_with(".kivo-bak")) << names[0];
    EXPECT_EQ(read_file(t / names[0]), std::string(1000, 'o'));
    EXPECT_EQ(mode_of(t / names[0]), 0600u);
}

TEST(SecureFsBackupNames, AreNoTemporaryNamesAndFitTheNameLimit) {
    EXPECT_EQ(secure_fs::detail::backup_name("notes.md", 4242, 7), ".notes.md.4242-7.kivo-bak");
    const std::string name = secure_fs::detail::backup_name(std::string(255, 'a'), 4194304, UINT64_MAX);
    EXPECT_EQ(name.size(), 255u);
    EXPECT_TRUE(name.ends_with(".kivo-bak"));
}

}  // namespace
}  // namespace secure_fs_test
