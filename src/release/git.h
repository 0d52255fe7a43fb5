// The git repository behind a project folder, and the runners through which all release code
// starts git. Each runner passes "-C <repo>" and the caller's arguments as separate arguments
// (no shell), fixes git's environment and standard streams, and decodes the output as UTF-8
// with invalid sequences replaced. Arguments taken from outside input are placed by the callers
// after "--end-of-options" wherever git accepts it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/process.h"
#include "base/result.h"

namespace release {

// Three canonical paths, all existing when built: the folder holding ".git", this checkout's own
// git directory, and the git directory shared by all worktrees.
struct GitContext {
    std::string root;
    std::string git_dir;
    std::string common_dir;
};

// Locates the repository that holds `root` (the folder itself or the nearest ancestor with a
// ".git" entry). Errors: "missing-project-root", "invalid-project-root", "missing-git-root",
// "unsafe-git-marker", "invalid-git-marker", "unreadable-git-marker", "missing-git-dir",
// "unreadable-git-common-dir", "missing-git-common-dir".
base::Result<GitContext> git_context(const std::string& root);

// Exit status 0: the trimmed standard output. Otherwise the trimmed standard error (or the OS
// text when git cannot start). Environment: GIT_TERMINAL_PROMPT=0, LC_ALL=C.
base::Result<std::string> git_checked(const std::string& repo, const std::vector<std::string>& args);

// An inspection: the trimmed standard output on exit status 0, nothing on any failure.
// Environment: GIT_OPTIONAL_LOCKS=0, GIT_TERMINAL_PROMPT=0, LC_ALL=C. `input`, when given,
// is git's standard input (for the batch forms of cat-file and rev-list).
std::optional<std::string> git_run(const std::string& repo, const std::vector<std::string>& args,
                                   const std::optional<std::string>& input = std::nullopt);

// `git_run` whose failure is "git-inspection-failed: git <args joined by spaces>".
base::Result<std::string> git(const std::string& repo, const std::vector<std::string>& args);

// git's ancestry test; any failure is false. LC_ALL is not set; all streams are /dev/null.
bool git_is_ancestor(const std::string& repo, const std::string& ancestor,
                     const std::string& descendant);

// 40 or 64 ASCII hexadecimal digits of either case.
bool valid_commit(std::string_view text);

// The lowest level: one git process with "-C repo", the given environment changes and optional
// standard input; output kept undecoded. Every runner goes through it, so the counter below sees
// every git process the release code starts.
struct GitCall {
    const std::string& repo;
    const std::vector<std::string>& args;
    std::vector<process::EnvChange> env;
    std::optional<std::string> input;
    size_t output_limit = 64u << 20;
};
base::Result<process::Output> run_git(const GitCall& call);

// Number of git processes started by this process so far.
uint64_t git_processes_started();

}  // namespace release
