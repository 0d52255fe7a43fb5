// Atomic rewrites: contents and modes after the replace, links, failures that must leave
// neither a changed target nor a temporary file, and names at the 255-byte limit.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>

#include <mutex>
#include <thread>

#include "base/utf8.h"
#include "secure_fs/internal.h"
#include "tree.h"

namespace secure_fs_test {
namespace {

// The three masks tell a fixed mode from a masked one: a file created with 0666 would end as 0666,
// 0644 and 0600, so it would pass under mask 077 alone.
TEST(SecureFsAtomicWrite, PrivateFilesEndWithMode0600WhateverTheMask) {
    for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
        SCOPED_TRACE(mask);
        UmaskScope scope(mask);
        TempDir t;
        EXPECT_EQ(describe(secure_fs::atomic_write_private(t / "state.json", "{\"a\":1}")), "ok");
        EXPECT_EQ(read_file(t / "state.json"), "{\"a\":1}");
        EXPECT_EQ(mode_of(t / "state.json"), 0600u);

        // The old file is readable by group and others. A private write must narrow it to 0600,
        // where a user write would carry 0644 over, as the next test shows.
        write_file(t / "old.json", "old", 0644);
        EXPECT_EQ(describe(secure_fs::atomic_write_private(t / "old.json", "new")), "ok");
        EXPECT_EQ(read_file(t / "old.json"), "new");
        EXPECT_EQ(mode_of(t / "old.json"), 0600u);
        EXPECT_FALSE(has_temp_file(t.path()));
    }
}

// Without an old file the mode is 0666 less the mask bits, so mask 022 gives 0644. With one, its
// mode is carried over and the mask plays no part: 0664 under mask 077 stays 0664, where masking
// would give 0600.
TEST(SecureFsAtomicWrite, UserFilesGetTheMaskOrKeepTheirMode) {
    struct Case {
        std::string name;
        mode_t mask;
        // Since 0 stands for "no file", the table cannot describe an existing file that has no
        // permission bits.
        mode_t existing;  // 0: no file yet
        mode_t expected;
    };
    const Case cases[] = {
        {"new file, mask 022", 022, 0, 0644},
        {"new file, mask 077", 077, 0, 0600},
        {"new file, no mask", 0, 0, 0666},
        {"executable keeps 0755", 022, 0755, 0755},
        {"secret keeps 0600", 0, 0600, 0600},
        {"mode kept whatever the mask", 077, 0664, 0664},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UmaskScope scope(c.mask);
        ConfinementTree t;
        std::string path = t.in_root("dir/target.txt");
        if (c.existing) write_file(path, "old", c.existing);
        EXPECT_EQ(describe(secure_fs::atomic_write_user(path, t.root(), "new")), "ok");
        EXPECT_EQ(read_file(path), "new");
        EXPECT_EQ(mode_of(path), c.expected);
        EXPECT_FALSE(has_temp_file(t.in_root("dir")));
    }
}

// The third argument wins when given: 0640 comes out although the fourth says 0666. With `nullopt`
// the fourth is used and the mask applies to it, so 0666 under 022 becomes 0644.
TEST(SecureFsAtomicWrite, ReplaceAppliesGivenPermissions) {
    UmaskScope scope(022);
    TempDir t;
    EXPECT_EQ(describe(secure_fs::atomic_replace(t / "f", "x", 0640, 0666)), "ok");
    EXPECT_EQ(mode_of(t / "f"), 0640u);
    EXPECT_EQ(describe(secure_fs::atomic_replace(t / "g", "x", std::nullopt, 0666)), "ok");
    EXPECT_EQ(mode_of(t / "g"), 0644u);
}

TEST(SecureFsAtomicWrite, UserWritesFollowLinksOnlyInsideTheRoot) {
    struct Case {
        std::string name;
        std::string path;  // below the root
        std::string expected;
    };
    const Case cases[] = {
        {"link inside rewrites its target", "link_in", "ok"},
        {"link outside", "link_out", err("outside-workspace")},
        {"parent link outside, new file", "link_dir_out/new.txt", err("outside-workspace")},
        {"dangling link", "dangling", err("dangling-symlink")},
        {"a folder", "dir", err("not-regular")},
        {"a FIFO", "fifo", err("not-regular")},
        {"missing folder", "nope/new.txt", err(kNoSuchFile)},
        {"leaf dot-dot of a new path", "nope/..", err("path-without-name")},
        {"NUL", with_nul("dir/file.txt", "x"), err("invalid-path")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a fresh tree, because the successful first row changes dir/file.txt to
        // "new" while the rows after it expect to find "hello" there.
        ConfinementTree t;
        EXPECT_EQ(describe(secure_fs::atomic_write_user(t.in_root(c.path), t.root(), "new")),
                  c.expected);
        // The list of names catches a file newly created through a parent link; the contents check
        // below catches an existing file overwritten through a leaf link.
        EXPECT_EQ(names_in(t.outside("")), std::vector<std::string>{"secret.txt"});
        EXPECT_EQ(read_file(t.outside("secret.txt")), "SECRET");
        EXPECT_FALSE(exists_no_follow(t.in_root("missing-target")));
        // A temporary file could be left beside the link or beside the file it points to, so both
        // folders are searched.
        EXPECT_FALSE(has_temp_file(t.in_root("")));
        EXPECT_FALSE(has_temp_file(t.in_root("dir")));
        if (c.expected == "ok") {
            EXPECT_EQ(read_file(t.in_root("dir/file.txt")), "new");
            struct stat st;
            // `lstat` reports on the link itself. A rename onto the link's own path would have put
            // a regular file there, and `stat` could not tell the difference.
            ASSERT_EQ(::lstat(t.in_root("link_in").c_str(), &st), 0);
            EXPECT_TRUE(S_ISLNK(st.st_mode));
        } else {
            EXPECT_EQ(read_file(t.in_root("dir/file.txt")), "hello");
        }
    }
}

TEST(SecureFsAtomicWrite, FailuresLeaveTargetAndNoTemporaryFile) {
    TempDir t;
    ASSERT_EQ(::mkdir((t / "folder").c_str(), 0755), 0);
    write_file(t / "folder/inside", "kept");
    write_file(t / "target", "old");
    // The link leads back to the same folder, so self/target names a file that exists. The error
    // expected for it can therefore come only from the link, not from a missing path.
    ASSERT_EQ(::symlink(t.path().c_str(), (t / "self").c_str()), 0);
    const std::string not_utf8 = "bad\xff\xfename";
    struct Case {
        std::string name;
        std::string path;
        std::string expected;
    };
    // The folder row fails late: renaming a file onto a directory gives error 21 once there is a
    // temporary file to rename, so this row exercises the cleanup. The others have a bad name or
    // an unusable parent folder.
    const Case cases[] = {
        {"rename onto a folder", t / "folder", err("Is a directory (os error 21)")},
        {"no parent", "/", err("path-without-parent")},
        {"leaf dot-dot", t / "folder/..", err("path-without-name")},
        {"leaf dot", t / "folder/.", err("path-without-name")},
        {"leaf not UTF-8", t / not_utf8, err("path-without-name")},
        {"folder through a link", t / "self/target", err(kLinkRefused)},
        {"missing folder", t / "gone/target", err(kNoSuchFile)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(secure_fs::atomic_replace(c.path, "new", 0600, 0600)), c.expected);
        // Comparing the full list of names finds a leftover whatever it is called, which a search
        // for the temporary suffix would not.
        EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{"folder", "self", "target"}));
        EXPECT_EQ(names_in(t / "folder"), std::vector<std::string>{"inside"});
        EXPECT_EQ(read_file(t / "target"), "old");
    }
}

TEST(SecureFsAtomicWrite, FailedWriteRemovesTheTemporaryFile) {
    TempDir t;
    write_file(t / "target", "old contents");
    // A file-size limit makes the write fail part-way, for root too.
    rlimit old_limit;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // The default action of SIGXFSZ ends the process. With the signal ignored, a write beyond the
    // limit returns EFBIG (27) instead, and the test can go on.
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old_limit;
    // Only the soft limit drops, so the process may raise it again without privileges. Of the 5000
    // bytes at most 1000 fit, which makes the failure come after some data is already written.
    small.rlim_cur = 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and judged after the limit and the handler are restored, because both
    // hold for the whole process, including any output the test itself writes to a file.
    auto result = secure_fs::atomic_write_user(t / "target", std::nullopt, std::string(5000, 'x'));
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(describe(result), err("File too large (os error 27)"));
    EXPECT_EQ(read_file(t / "target"), "old contents");
    EXPECT_EQ(names_in(t.path()), std::vector<std::string>{"target"});
}

TEST(SecureFsAtomicWrite, LeftoverTemporaryNamesAreSkippedUpTo128) {
    TempDir t;
    const pid_t pid = ::getpid();
    // Reading the counter without advancing it predicts the next temporary name. This holds only
    // while nothing else in the process draws a number before the write below.
    uint64_t next = secure_fs::TEMP_SEQUENCE.load();
    write_file(t / secure_fs::detail::temp_name("notes.md", pid, next), "leftover");
    EXPECT_EQ(describe(secure_fs::atomic_write_private(t / "notes.md", "new")), "ok");
    EXPECT_EQ(read_file(t / "notes.md"), "new");
    EXPECT_EQ(names_in(t.path()).size(), 2u);  // the leftover stays, nothing else appears

    // The write above moved the counter on, so it must be read again before the names are
    // predicted.
    next = secure_fs::TEMP_SEQUENCE.load();
    // Occupies the numbers `next` to `next` + 127. The write must give up after these and not go
    // on to `next` + 128, which is free.
    for (uint64_t i = 0; i < 128; ++i) {
        write_file(t / secure_fs::detail::temp_name("notes.md", pid, next + i), "leftover");
    }
    EXPECT_EQ(describe(secure_fs::atomic_write_private(t / "notes.md", "newer")),
              err("temp-name-exhausted"));
    EXPECT_EQ(read_file(t / "notes.md"), "new");
    EXPECT_EQ(names_in(t.path()).size(), 2u + 128u);
}

TEST(SecureFsAtomicWrite, TemporaryNamesFitTheNameLimit) {
    EXPECT_EQ(secure_fs::detail::temp_name("notes.md", 4242, 7), ".notes.md.4242-7.kivo-tmp");
    const std::string ascii(255, 'a');
    // Builds 127 two-byte characters, 254 bytes, and one ASCII letter to reach 255. Characters
    // start at even offsets, so a cut at an odd offset would split one.
    std::string accented;
    while (accented.size() + 2 <= 254) accented += "\xc3\xa9";  // é
    accented += "z";
    for (const std::string& leaf : {ascii, accented}) {
        SCOPED_TRACE(leaf.size());
        ASSERT_EQ(leaf.size(), 255u);
        // The numbers have 1 and 20 digits. With this pid the added parts take 20 or 39 bytes,
        // leaving 235 or 216 for the leaf; a plain byte cut at 235 would split an é, and the UTF-8
        // check would notice.
        for (uint64_t sequence : {uint64_t{0}, uint64_t{UINT64_MAX}}) {
            std::string name = secure_fs::detail::temp_name(leaf, 4194304, sequence);
            EXPECT_LE(name.size(), 255u);
            EXPECT_TRUE(name.ends_with(".kivo-tmp"));
            EXPECT_TRUE(base::valid_utf8(name));
        }
        // Only the temporary name is shortened. The target must appear under its full 255-byte
        // name.
        TempDir t;
        EXPECT_EQ(describe(secure_fs::atomic_write_private(t / leaf, "long")), "ok");
        EXPECT_EQ(describe(secure_fs::atomic_write_user(t / leaf, t.path(), "longer")), "ok");
        EXPECT_EQ(read_file(t / leaf), "longer");
        EXPECT_EQ(names_in(t.path()), std::vector<std::string>{leaf});
    }
}

// Watches a folder for temporary files and records the mode each has when first seen.
class TempModeWatcher {
public:
    explicit TempModeWatcher(const std::string& dir)
        : m_inotify(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)),
          m_dir(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        ::inotify_add_watch(m_inotify.get(), dir.c_str(), IN_CREATE);
        // The watch is in place before the thread starts and before the constructor returns, so
        // files created from then on are queued even if the thread is slow to run.
        m_thread = std::thread([this] { run(); });
    }
    // Joining here keeps the descriptors, the mutex and the vector alive until `run` has ended. It
    // sees the flag after at most one 20 ms poll and the events in hand.
    ~TempModeWatcher() {
        m_stop = true;
        m_thread.join();
    }
    // Returns a copy made under the lock, so the caller can loop over it while the thread goes on
    // adding modes.
    std::vector<mode_t> modes() {
        std::lock_guard lock(m_mutex);
        return m_modes;
    }

private:
    void run() {
        alignas(inotify_event) char buf[4096];
        while (!m_stop) {
            pollfd p{m_inotify.get(), POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            ssize_t n = ::read(m_inotify.get(), buf, sizeof buf);
            // One read can return several events of varying length. A failed read gives -1 and the
            // loop is skipped.
            for (ssize_t at = 0; at < n;) {
                auto* event = reinterpret_cast<inotify_event*>(buf + at);
                // The kernel pads the name with NUL bytes, so the string ends at the first one,
                // while the step to the next event must use the full `len`.
                std::string name = event->len ? event->name : "";
                struct stat st;
                // The file may already be renamed or removed when its event is handled. Then
                // `fstatat` fails and nothing is recorded, which is why the test below may need
                // several writes.
                if (name.ends_with(".kivo-tmp") &&
                    ::fstatat(m_dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                    std::lock_guard lock(m_mutex);
                    m_modes.push_back(st.st_mode & 07777);
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

    base::UniqueFd m_inotify;
    base::UniqueFd m_dir;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<mode_t> m_modes;
    std::thread m_thread;
};

TEST(SecureFsAtomicWrite, NewDataIsNeverMoreReadableThanTheFinalMode) {
    // With no mask, a temporary file created too open shows its full mode; a stricter mask would
    // hide the mistake.
    UmaskScope scope(0);
    TempDir t;
    write_file(t / "secret.txt", "old", 0600);
    TempModeWatcher watcher(t.path());
    const std::string data(8 << 20, 's');
    // Large writes keep each temporary file in place long enough to be seen; stop once seen.
    for (int i = 0; i < 100 && watcher.modes().empty(); ++i) {
        ASSERT_TRUE(secure_fs::atomic_write_user(t / "secret.txt", t.path(), data));
    }
    auto modes = watcher.modes();
    // Without this check the loop below would pass with nothing to look at.
    ASSERT_FALSE(modes.empty()) << "no temporary file was seen";
    // Clears the owner's read and write bits and expects nothing to remain: 0600 leaves 0, while
    // 0640 would leave 040.
    for (mode_t mode : modes) EXPECT_EQ(mode & ~mode_t{0600}, 0u) << std::oct << mode;
    EXPECT_EQ(mode_of(t / "secret.txt"), 0600u);
}

TEST(SecureFsAtomicWrite, ConcurrentWritersEachReplaceWhole) {
    TempDir t;
    const std::string target = t / "shared.txt";
    // Every version has its own length, since `i` stays below 40 and writers are 977 apart, and
    // its own letter per writer.
    auto version = [](int writer, int i) { return std::string(10000 + writer * 977 + i, 'a' + writer); };
    std::vector<std::thread> writers;
    std::atomic<int> failures{0};
    for (int w = 0; w < 4; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; i < 40; ++i) {
                if (!secure_fs::atomic_write_private(target, version(w, i))) ++failures;
            }
        });
    }
    for (auto& w : writers) w.join();
    EXPECT_EQ(failures.load(), 0);
    std::string final_text = read_file(target);
    ASSERT_FALSE(final_text.empty());
    // Works back from the text to its version: 11959 bytes starting with 'c' mean writer 2 and `i`
    // = 11959 - 10000 - 1954 = 5. Another writer's letters further on would break the comparison
    // with the rebuilt text.
    int writer = final_text[0] - 'a';
    ASSERT_GE(writer, 0);
    ASSERT_LT(writer, 4);
    int i = static_cast<int>(final_text.size()) - 10000 - writer * 977;
    EXPECT_EQ(final_text, version(writer, i));
    EXPECT_EQ(names_in(t.path()), std::vector<std::string>{"shared.txt"});
}

}  // namespace
}  // namespace secure_fs_test
