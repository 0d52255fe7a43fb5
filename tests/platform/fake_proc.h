// A process tree laid out as the kernel's proc file system lays it out, in a temporary folder,
// for the readers that take a proc root: per process "comm", "cmdline", "stat", "cwd" and "fd/*",
// and the tree's own "stat" with the boot time.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "../temp_dir.h"

namespace fake_proc {

namespace fs = std::filesystem;

struct Process {
    pid_t pid;
    pid_t parent = 1;
    pid_t group = 0;  // 0: its own pid
    std::string comm;
    std::vector<std::string> argv;
    std::string cwd = "/";
    std::chrono::system_clock::time_point started;
    std::vector<std::string> open_files;  // on descriptors 3, 4, ...
};

class FakeProc {
public:
    // Booted at `boot`, in whole seconds as "btime" has it.
    explicit FakeProc(std::chrono::system_clock::time_point boot = std::chrono::system_clock::now() -
                                                                   std::chrono::hours(24))
        : m_boot(std::chrono::time_point_cast<std::chrono::seconds>(boot)) {
        write("stat", "cpu  1 2 3 4\ncpu0 1 2 3 4\nintr 0\nbtime " +
                          std::to_string(std::chrono::duration_cast<std::chrono::seconds>(m_boot.time_since_epoch()).count()) + "\nprocesses 9\n");
    }
    FakeProc(const FakeProc&) = delete;
    FakeProc& operator=(const FakeProc&) = delete;

    void file(pid_t pid, const std::string& name, const std::string& bytes) {
        write(std::to_string(pid) + "/" + name, bytes);
    }
    void fd(pid_t pid, int number, const std::string& target) {
        std::string dir = m_root + "/" + std::to_string(pid) + "/fd";
        fs::create_directories(dir);
        fs::create_symlink(target, dir + "/" + std::to_string(number));
    }

    void add(const Process& p) {
        file(p.pid, "comm", p.comm + "\n");
        std::string cmdline;
        for (const std::string& a : p.argv) cmdline += a + '\0';
        file(p.pid, "cmdline", cmdline);
        using namespace std::chrono;
        long ticks = static_cast<long>(duration_cast<milliseconds>(p.started - m_boot).count() *
                                       ::sysconf(_SC_CLK_TCK) / 1000);
        pid_t group = p.group ? p.group : p.pid;
        // pid (comm) state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime
        // stime cutime cstime priority nice threads itrealvalue starttime vsize ...
        file(p.pid, "stat", std::to_string(p.pid) + " (" + p.comm + ") S " + std::to_string(p.parent) + " " +
                                std::to_string(group) + " " + std::to_string(group) +
                                " 34816 0 4194304 0 0 0 0 1 1 0 0 20 0 1 0 " + std::to_string(ticks) +
                                " 1000 10 0\n");
        fs::create_symlink(p.cwd, m_root + "/" + std::to_string(p.pid) + "/cwd");
        int number = 3;
        for (const std::string& target : p.open_files) fd(p.pid, number++, target);
        if (p.open_files.empty()) fs::create_directories(m_root + "/" + std::to_string(p.pid) + "/fd");
    }

    const std::string& root() const { return m_root; }

private:
    void write(const std::string& relative, const std::string& bytes) {
        fs::path path = fs::path(m_root) / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }

    test_support::TempDir m_dir{"kivo-proc-"};
    const std::string& m_root = m_dir.path();
    std::chrono::system_clock::time_point m_boot;
};

}  // namespace fake_proc
