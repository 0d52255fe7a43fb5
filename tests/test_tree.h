// Real temporary trees for the tests of the workspace services, the watcher and inotify, and
// small helpers around them.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/process.h"
#include "secure_fs/temp_tree.h"

namespace services_test {

using secure_fs_test::exists_no_follow;
using secure_fs_test::read_file;
using secure_fs_test::TempDir;

// Writes a file, making its folders first.
inline void write_file(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + path);
}

// Runs a shell command line (test set-up only) and fails the test's set-up when it fails.
inline void sh(const std::string& command, const std::optional<std::string>& cwd = std::nullopt) {
    auto r = process::run({.argv = {"sh", "-c", command}, .cwd = cwd});
    if (!r || !r->success())
        throw std::runtime_error("command failed: " + command + ": " + (r ? r->err : r.error()));
}

// Sets PATH for one scope.
class PathScope {
public:
    explicit PathScope(const std::string& value) {
        if (const char* old = ::getenv("PATH")) m_old = old;
        ::setenv("PATH", value.c_str(), 1);
    }
    ~PathScope() {
        if (m_old)
            ::setenv("PATH", m_old->c_str(), 1);
        else
            ::unsetenv("PATH");
    }

private:
    std::optional<std::string> m_old;
};

// Polls `done` until it holds or the time runs out.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

}  // namespace services_test
