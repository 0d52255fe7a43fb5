// Process inspection through /proc: a fake proc tree for the exact formats, and this process's
// own entries in the real one.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "fake_proc.h"
#include "platform/procfs.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

using fake_proc::FakeProc;

// Most tests write entries into a fake tree and pass its root to the readers; two leave the root
// out and compare the readers' answers with what the system calls say about this process.
// Throughout, a missing process gives nullopt, which is kept apart from an entry that exists but
// is empty.
TEST(Procfs, ReadsNamesAsTheKernelWritesThem) {
    FakeProc proc;
    struct Case {
        const char* name;
        std::string comm_file;
        std::optional<std::string> comm;
    };
    // One trailing line feed is dropped if there is one. The bytes are otherwise returned as they
    // are, even when a multi-byte character was cut and the name is not valid UTF-8.
    const Case cases[] = {
        {"plain", "zsh\n", "zsh"},
        {"no line feed", "bash", "bash"},
        {"cut character", "verylongname-\xc3\n", "verylongname-\xc3"},
        {"empty", "", ""},
    };
    // Every case gets a new pid, from 101 on, so no case reads another's file.
    pid_t pid = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        proc.file(++pid, "comm", c.comm_file);
        EXPECT_EQ(procfs::comm(pid, proc.root()), c.comm);
    }
    EXPECT_EQ(procfs::comm(999, proc.root()), std::nullopt);
    // Zero and negative ids name no single process and give nullopt too.
    EXPECT_EQ(procfs::comm(0, proc.root()), std::nullopt);
    EXPECT_EQ(procfs::comm(-5, proc.root()), std::nullopt);
}

TEST(Procfs, SplitsCommandLines) {
    FakeProc proc;
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> args;
    };
    // A NUL ends an argument and does not separate two, so "a", NUL, NUL, "b", NUL gives three
    // arguments and no empty fourth. The s suffix keeps the bytes after the first NUL, where a
    // plain literal would be cut.
    const Case cases[] = {
        {"arguments", "node\0/usr/bin/claude\0--resume\0abc\0"s,
         {"node", "/usr/bin/claude", "--resume", "abc"}},
        {"empty argument kept", "a\0\0b\0"s, {"a", "", "b"}},
        {"rewritten without NUL", "grok -r 1234", {"grok -r 1234"}},
        {"kernel thread", "", {}},
    };
    pid_t pid = 200;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        proc.file(++pid, "cmdline", c.bytes);
        EXPECT_EQ(procfs::cmdline(pid, proc.root()), c.args);
    }
    EXPECT_EQ(procfs::cmdline(999, proc.root()), std::nullopt);
}

TEST(Procfs, ListsOpenFilesInDescriptorOrder) {
    FakeProc proc;
    // Added out of order on purpose: sorting must be by number, giving 0, 2, 5, 10, where sorting
    // by text would put 10 before 2. The targets need not exist, as only the link text is read,
    // and a file open twice is listed twice.
    proc.fd(300, 10, "/home/u/.codex/sessions/2025/rollout-x.jsonl");
    proc.fd(300, 2, "/dev/pts/3");
    proc.fd(300, 0, "/dev/pts/3");
    proc.fd(300, 5, "socket:[1234]");
    // An entry whose name is not a number is skipped and does not fail the whole listing.
    proc.file(300, "fd/not-a-number", "");
    auto files = procfs::open_files(300, proc.root());
    ASSERT_TRUE(files);
    EXPECT_EQ(*files, (std::vector<std::string>{"/dev/pts/3", "/dev/pts/3", "socket:[1234]",
                                                "/home/u/.codex/sessions/2025/rollout-x.jsonl"}));
    EXPECT_EQ(procfs::open_files(999, proc.root()), std::nullopt);
}

TEST(Procfs, ReadsThisProcessInTheRealTree) {
    // The name of the test binary itself; renaming the binary breaks this check and the one on its
    // first argument.
    EXPECT_EQ(procfs::comm(::getpid()), "test_platform");
    auto args = procfs::cmdline(::getpid());
    ASSERT_TRUE(args && !args->empty());
    EXPECT_TRUE((*args)[0].ends_with("test_platform"));

    std::string path = fs::temp_directory_path().string() + "/kivo-procfs-open-XXXXXX";
    // mkstemp replaces the X's in place, so path holds the real name afterwards.
    int fd = ::mkstemp(path.data());
    ASSERT_GE(fd, 0);
    auto files = procfs::open_files(::getpid());
    ASSERT_TRUE(files);
    EXPECT_NE(std::find(files->begin(), files->end(), path), files->end());
    ::close(fd);
    ::unlink(path.c_str());
}

TEST(Procfs, ReadsParentGroupAndStartTime) {
    using namespace std::chrono;
    // Cut to whole seconds because "btime" has no finer unit; a fraction would shift the expected
    // start times.
    auto boot = time_point_cast<seconds>(system_clock::now() - hours(5));
    FakeProc proc(boot);
    // A name with spaces and parentheses of its own: the fields start after the last ')'.
    proc.add({.pid = 410, .parent = 400, .group = 400, .comm = "a) (b c", .argv = {"x"},
              .cwd = "/w/app", .started = boot + seconds(3600)});
    proc.add({.pid = 400, .parent = 1, .comm = "node", .argv = {"node"}, .started = boot + seconds(60)});
    proc.add({.pid = 420, .parent = 1, .comm = "other", .argv = {"other"}, .started = boot + seconds(60)});
    // Has no closing parenthesis, so its fields cannot be located. The process is still listed by
    // pids, which goes by folder names, but has no stat.
    proc.file(430, "stat", "430 (cut");

    auto st = procfs::stat(410, proc.root());
    ASSERT_TRUE(st);
    EXPECT_EQ(st->parent, 400);
    EXPECT_EQ(st->group, 400);
    // Start times are kept in clock ticks. At 100 ticks a second, 3600 s is tick 360000 and one
    // tick is 10 ms, so 20 ms leaves room for rounding.
    EXPECT_LT(abs(duration_cast<milliseconds>(st->started - (boot + seconds(3600))).count()), 20);
    EXPECT_EQ(procfs::stat(430, proc.root()), std::nullopt);
    EXPECT_EQ(procfs::stat(999, proc.root()), std::nullopt);
    EXPECT_EQ(procfs::pids(proc.root()), (std::vector<pid_t>{400, 410, 420, 430}));
    // Process 400 leads its own group and 410 joined it, while 420 leads another. With a limit of
    // 1 the lowest pid is the one kept.
    EXPECT_EQ(procfs::group_members(400, 10, proc.root()), (std::vector<pid_t>{400, 410}));
    EXPECT_EQ(procfs::group_members(400, 1, proc.root()), (std::vector<pid_t>{400}));
    EXPECT_EQ(procfs::cwd(410, proc.root()), "/w/app");
    EXPECT_EQ(procfs::cwd(999, proc.root()), std::nullopt);

    // Without a boot time no start time can be told.
    fs::remove(proc.root() + "/stat");
    // The whole result is refused, although parent and group could still be read.
    EXPECT_EQ(procfs::stat(410, proc.root()), std::nullopt);
}

TEST(Procfs, ReadsThisProcessStatInTheRealTree) {
    using namespace std::chrono;
    auto st = procfs::stat(::getpid());
    ASSERT_TRUE(st);
    EXPECT_EQ(st->parent, ::getppid());
    EXPECT_EQ(st->group, ::getpgid(0));
    // Taken after the stat call, so the start cannot lie ahead of it. The lower bound assumes the
    // test binary has run for less than 30 minutes.
    auto now = system_clock::now();
    EXPECT_LE(st->started, now);
    EXPECT_GT(st->started, now - minutes(30));
    EXPECT_EQ(procfs::cwd(::getpid()), fs::current_path().string());
    // The large limit keeps this process from being cut off the list in a big group.
    auto members = procfs::group_members(::getpgid(0), 100000);
    EXPECT_NE(std::find(members.begin(), members.end(), ::getpid()), members.end());
}
