// Helpers of the release benchmarks: failing loudly, git with a fixed identity, small files.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/process.h"

namespace bench_release {

// Exits at once without unwinding the caller, so clean-up placed later in a benchmark, such as
// removing its temporary folder, is skipped.
[[noreturn]] inline void fail(const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what.c_str());
    std::exit(1);
}

// Returns git's standard output without its trailing newlines, so a hash from `rev-parse` can go
// straight into an identity or a fast-import `from` line. `args` starts with the subcommand and
// must not be empty.
inline std::string sh_git(const std::string& dir, std::vector<std::string> args,
                          const std::optional<std::string>& input = std::nullopt) {
    // The `-c` options have to precede the subcommand; they override the user's configuration, so
    // commits need no identity or signing key on the machine.
    std::vector<std::string> argv{"git", "-C", dir, "-c", "user.name=Bench", "-c", "user.email=bench@kivo.invalid",
                                  "-c", "commit.gpgsign=false"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto out = process::run({.argv = argv, .env = {{"GIT_CONFIG_NOSYSTEM", "1"}}, .input = input});
    if (!out.ok() || out->exit_code != 0) fail("git " + args.front() + ": " + (out.ok() ? out->err : out.error()));
    std::string text = out->out;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

inline void write(const std::string& path, const std::string& data) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << data;
}

// A file that can't be opened gives an empty string, the same as an empty file.
inline std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace bench_release
