// Writer processes for the tests of what cut-short writes leave behind: a running Kivo (a real
// program file named kivo, which is how a running writer is told from a process that only took
// over its number), another running program, and a process that has ended.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "secure_fs/internal.h"

namespace test_support {

struct Writers {
    pid_t kivo = 0, other = 0, gone = 0;

    // The Kivo writer's program file is made in `bin`.
    explicit Writers(const std::string& bin) {
        namespace fs = std::filesystem;
        const std::string program = bin + "/kivo";
        fs::create_directories(bin);
        fs::copy_file("/bin/sleep", program);
        fs::permissions(program, fs::perms::owner_all);
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        kivo = ::fork();
        if (kivo == 0) {
            ::execl(program.c_str(), "kivo", "1000", nullptr);
            ::_exit(127);
        }
        // The pipe's end closes with the exec: from then on the process runs the program.
        ::close(ready[1]);
        char byte;
        while (::read(ready[0], &byte, 1) < 0 && errno == EINTR) {
        }
        ::close(ready[0]);
        other = ::fork();
        if (other == 0) {
            ::pause();
            ::_exit(0);
        }
        gone = ::fork();
        if (gone == 0) ::_exit(0);
        ::waitpid(gone, nullptr, 0);
    }
    ~Writers() {
        for (pid_t pid : {kivo, other}) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    Writers(const Writers&) = delete;
    Writers& operator=(const Writers&) = delete;
};

// The names the writer `pid` gives its temporary file and its copy of the old text of `leaf`.
inline std::string temp_of(const std::string& leaf, pid_t pid) {
    return secure_fs::detail::temp_name(leaf, pid, 7);
}
inline std::string copy_of(const std::string& leaf, pid_t pid) {
    return secure_fs::detail::backup_name(leaf, pid, 7);
}

}  // namespace test_support
