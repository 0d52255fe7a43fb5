// Shared pieces of the workspace service and transcript benchmarks: a temporary tree removed at
// the end and a quiet run of a reference program. Timing is in common/pairs.h.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/process.h"

namespace bench {

[[noreturn]] inline void fail(const std::string& what) {
    std::fprintf(stderr, "bench: %s\n", what.c_str());
    std::exit(1);
}

class TempTree {
public:
    explicit TempTree(const char* tag) {
        std::string pattern =
            std::filesystem::temp_directory_path().string() + "/" + tag + "-XXXXXX";
        if (!::mkdtemp(pattern.data())) fail("mkdtemp");
        char* real = ::realpath(pattern.c_str(), nullptr);
        m_path = real;
        ::free(real);
    }
    ~TempTree() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// Runs a program with its output read and dropped; fails the benchmark if it cannot start.
inline process::Output run_quiet(std::vector<std::string> argv, const std::string& cwd = {}) {
    process::Options o{.argv = std::move(argv)};
    if (!cwd.empty()) o.cwd = cwd;
    o.output_limit = 0;
    auto r = process::run(o);
    if (!r) fail("cannot run " + o.argv[0] + ": " + r.error());
    return *r;
}

}  // namespace bench
