// Whether a process has ended within a bound: there is no such process any more, or it ended and
// waits as a zombie for a parent that never reaps it (the orphans of a killed test process are
// handed to a parent that may not).
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>

namespace test_support {

inline bool process_gone(pid_t pid) {
    if (::kill(pid, 0) != 0) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t paren = text.rfind(')');
    return paren == std::string::npos || (paren + 2 < text.size() && text[paren + 2] == 'Z');
}

inline bool process_ends(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!process_gone(pid)) {
        if (std::chrono::steady_clock::now() > end) {
            ::kill(pid, SIGKILL);  // not left running after a failed test
            return false;
        }
        ::usleep(10000);
    }
    return true;
}

}  // namespace test_support
