// Running one release command of the project (the check, release or install command): started
// directly with its argument list, in its own process group, standard input from /dev/null, and
// every line of its output turned into the run's log and progress as it arrives.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/process.h"
#include "release/runs/progress.h"
#include "release/runs/tools.h"

namespace release {

struct ReleaseProcess {
    ResolvedTool tool;
    std::vector<std::string> args;
    std::string cwd;
    // Added after PATH (the tool's search path) and GIT_TERMINAL_PROMPT=0, in this order.
    std::vector<process::EnvChange> extra_env;
};

enum class ProcessResult { not_started, failed, succeeded };

// Lines of standard output move the run's step and go to its log; lines of standard error go to
// the log only. Each piece of output costs one record write, however many lines it holds. A
// start failure is logged as "release-command-start-failed:<kind>".
ProcessResult run_release_process(const RunRef& run, const ReleaseProcess& command);

// A command's working folder (inside the project) moved into the staging worktree: the worktree
// joined with the folder's path relative to the project root; none when it lies outside.
std::optional<std::string> folder_in_worktree(const std::string& cwd, const std::string& root,
                                              const std::string& worktree);

// The CamelCase kind of an OS error number ("NotFound", "PermissionDenied", ...; "Uncategorized").
std::string_view error_kind(int err);

// Cuts a byte stream into lines at line feeds, dropping a carriage return before one. Lines are
// decoded lossily, so bytes that are not UTF-8 never end the reading; a line longer than 1 MiB
// is handed on in pieces of that size, so a command without line breaks cannot fill memory.
class LineSplitter {
public:
    using Sink = std::function<void(std::string_view line)>;
    void feed(std::string_view piece, const Sink& sink);
    // The last line, when the stream did not end with a line feed.
    void finish(const Sink& sink);

private:
    static void emit(std::string_view line, const Sink& sink);
    std::string m_pending;
};

}  // namespace release
