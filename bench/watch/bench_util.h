// Shared pieces of the workspace service benchmarks: a temporary tree removed at the end, timing
// by the median of alternating runs, and a quiet run of a reference program.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/process.h"

namespace bench {

using Clock = std::chrono::steady_clock;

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

inline double seconds_of(const std::function<void()>& f) {
    auto start = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Times the reference and the candidate `rounds` times each, alternating which goes first, and
// answers their medians in seconds.
inline std::pair<double, double> median_pair(int rounds, const std::function<void()>& reference,
                                             const std::function<void()>& candidate) {
    std::vector<double> ref, cand;
    for (int i = 0; i < rounds; ++i) {
        if (i % 2 == 0) {
            ref.push_back(seconds_of(reference));
            cand.push_back(seconds_of(candidate));
        } else {
            cand.push_back(seconds_of(candidate));
            ref.push_back(seconds_of(reference));
        }
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    return {median(ref), median(cand)};
}

// Runs a program with its output read and dropped; fails the benchmark if it cannot start.
inline process::Output run_quiet(std::vector<std::string> argv, const std::string& cwd = {}) {
    process::Options o{.argv = std::move(argv)};
    if (!cwd.empty()) o.cwd = cwd;
    o.output_limit = 0;
    auto r = process::run(o);
    if (!r) fail("cannot run " + o.argv[0] + ": " + r.error());
    return *r;
}

inline void print_ratio(const char* what, double reference, double candidate, const char* ref_name,
                        const char* goal) {
    std::printf("%-46s %9.1f ms  %-16s %9.1f ms  ratio %5.2fx  (goal %s)\n", what, candidate * 1e3,
                ref_name, reference * 1e3, candidate / reference, goal);
}

}  // namespace bench
