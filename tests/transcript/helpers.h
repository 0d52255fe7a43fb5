// Shared pieces of the agent tests: a temporary folder tree, file writing, and real child
// processes (optionally leading a process group of their own) that the lookups inspect.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../pty/harness.h"
#include "../temp_dir.h"
#include "platform/procfs.h"
#include "transcript/transcript.h"

extern char** environ;

namespace agents_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using pty_test::eventually;

// A fresh folder for one test (canonical path), removed with everything in it.
struct TempDir : test_support::TempDir {
    TempDir() : test_support::TempDir("kivo-agents-") {}
};

// Writes a file, creating its folders.
inline std::string write(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
}

inline void set_mtime(const std::string& path, time_t seconds) {
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// Every process below `pid` (children of children too), found through each process's parent.
inline std::vector<pid_t> descendants(pid_t pid) {
    std::vector<std::pair<pid_t, pid_t>> parents;  // (pid, parent)
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state;
        int parent;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) != 2) continue;
        parents.emplace_back(std::stoi(name), parent);
    }
    std::vector<pid_t> found{pid};
    for (size_t i = 0; i < found.size(); ++i)
        for (auto [child, parent] : parents)
            if (parent == found[i]) found.push_back(child);
    found.erase(found.begin());
    return found;
}

// A child process, killed with everything it started and reaped when dropped. With `own_group`
// it leads a new process group, as a job started by an interactive shell does.
class Child {
public:
    Child(std::vector<std::string> argv, bool own_group) : m_own_group(own_group) {
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        if (own_group) {
            posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
            posix_spawnattr_setpgroup(&attr, 0);
        }
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        // Its output goes nowhere: a process it started that outlives it (one forked just as it
        // is killed) must not keep the test's output open for the test runner to wait on.
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        for (int fd : {0, 1, 2})
            posix_spawn_file_actions_addopen(&files, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
        int rc = ::posix_spawn(&m_pid, args[0], &files, &attr, args.data(), environ);
        posix_spawn_file_actions_destroy(&files);
        posix_spawnattr_destroy(&attr);
        if (rc != 0) throw std::runtime_error("posix_spawn failed");
        // The arguments appear in /proc once the exec is done.
        eventually([&] {
            auto cmd = procfs::cmdline(m_pid);
            return cmd && !cmd->empty() && (*cmd)[0] == argv[0];
        });
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        // A script's `sleep` would otherwise outlive it, holding the test's output open.
        for (pid_t pid : descendants(m_pid)) ::kill(pid, SIGKILL);
        if (m_own_group) ::kill(-m_pid, SIGKILL);
        ::kill(m_pid, SIGKILL);
        int status;
        ::waitpid(m_pid, &status, 0);
    }
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    bool m_own_group;
};

// A shell running `script`, with the remaining words as its positional parameters.
inline std::vector<std::string> sh(const std::string& script, std::vector<std::string> args = {}) {
    std::vector<std::string> argv{"/bin/sh", "-c", script, "sh"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

inline const char* kIdA = "0b7c3f4e-1a2b-4c5d-8e9f-0123456789ab";
inline const char* kIdB = "1c8d4a5f-2b3c-4d6e-9fa0-123456789abc";
inline const char* kIdC = "2D9E5B6A-3C4D-4E7F-A0B1-23456789ABCD";  // upper case stays as it is
inline const char* kIdD = "3e0f6c7b-4d5e-4f80-b1c2-3456789abcde";

// The transcript command's answer, read back as a value.
inline command::Json read_answer(const transcript::AgentEnv& env, std::string_view agent, std::string_view id,
                                 std::string_view cwd, std::optional<uint64_t> offset) {
    return command::Json::parse(transcript::read_transcript(env, agent, id, cwd, {.offset = offset}));
}
inline command::Json read_answer(const transcript::AgentEnv& env, std::string_view agent, std::string_view id,
                                 std::string_view cwd, const transcript::ReadRequest& request) {
    return command::Json::parse(transcript::read_transcript(env, agent, id, cwd, request));
}

}  // namespace agents_test
