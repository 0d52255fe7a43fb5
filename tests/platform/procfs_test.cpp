// Process inspection through /proc: a fake proc tree for the exact formats, and this process's
// own entries in the real one.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/procfs.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

class FakeProc {
public:
    FakeProc() {
        std::string pattern = fs::temp_directory_path().string() + "/kivo-proc-XXXXXX";
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        m_root = pattern;
    }
    ~FakeProc() { fs::remove_all(m_root); }
    void file(pid_t pid, const std::string& name, const std::string& bytes) {
        fs::create_directories(m_root + "/" + std::to_string(pid));
        std::ofstream(m_root + "/" + std::to_string(pid) + "/" + name, std::ios::binary) << bytes;
    }
    void fd(pid_t pid, int number, const std::string& target) {
        std::string dir = m_root + "/" + std::to_string(pid) + "/fd";
        fs::create_directories(dir);
        fs::create_symlink(target, dir + "/" + std::to_string(number));
    }
    const std::string& root() const { return m_root; }

private:
    std::string m_root;
};

}  // namespace

TEST(Procfs, ReadsNamesAsTheKernelWritesThem) {
    FakeProc proc;
    struct Case {
        const char* name;
        std::string comm_file;
        std::optional<std::string> comm;
    };
    const Case cases[] = {
        {"plain", "zsh\n", "zsh"},
        {"no line feed", "bash", "bash"},
        {"cut character", "verylongname-\xc3\n", "verylongname-\xc3"},
        {"empty", "", ""},
    };
    pid_t pid = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        proc.file(++pid, "comm", c.comm_file);
        EXPECT_EQ(procfs::comm(pid, proc.root()), c.comm);
    }
    EXPECT_EQ(procfs::comm(999, proc.root()), std::nullopt);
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
    proc.fd(300, 10, "/home/u/.codex/sessions/2025/rollout-x.jsonl");
    proc.fd(300, 2, "/dev/pts/3");
    proc.fd(300, 0, "/dev/pts/3");
    proc.fd(300, 5, "socket:[1234]");
    proc.file(300, "fd/not-a-number", "");
    auto files = procfs::open_files(300, proc.root());
    ASSERT_TRUE(files);
    EXPECT_EQ(*files, (std::vector<std::string>{"/dev/pts/3", "/dev/pts/3", "socket:[1234]",
                                                "/home/u/.codex/sessions/2025/rollout-x.jsonl"}));
    EXPECT_EQ(procfs::open_files(999, proc.root()), std::nullopt);
}

TEST(Procfs, ReadsThisProcessInTheRealTree) {
    EXPECT_EQ(procfs::comm(::getpid()), "test_platform");
    auto args = procfs::cmdline(::getpid());
    ASSERT_TRUE(args && !args->empty());
    EXPECT_TRUE((*args)[0].ends_with("test_platform"));

    std::string path = fs::temp_directory_path().string() + "/kivo-procfs-open-XXXXXX";
    int fd = ::mkstemp(path.data());
    ASSERT_GE(fd, 0);
    auto files = procfs::open_files(::getpid());
    ASSERT_TRUE(files);
    EXPECT_NE(std::find(files->begin(), files->end(), path), files->end());
    ::close(fd);
    ::unlink(path.c_str());
}
