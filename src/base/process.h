// The one runner of outside programs for the whole back end: an explicit argument vector and
// environment, stdin from /dev/null unless input is given, stdout and stderr drained together,
// an optional time limit. It reaps only the child it started (never waitpid(-1)).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace process {

struct EnvChange {
    std::string name;
    std::optional<std::string> value;  // none removes the variable
};

struct Options {
    std::vector<std::string> argv;  // argv[0] without '/' is looked up in the child's PATH
    std::optional<std::string> cwd;
    bool clear_env = false;  // start from an empty environment instead of this process's
    std::vector<EnvChange> env;
    std::optional<std::chrono::milliseconds> timeout;
    bool new_process_group = false;  // the time limit then ends the whole group
    // The program and whatever it starts in its process group end when the thread that called
    // `run` ends, whatever ends it (the whole application killed included). Implies a process
    // group of its own. A small warden process stands between: it leads the group, starts the
    // program, hands its exit status on, and kills the group when its caller is gone.
    bool end_with_caller = false;
    std::optional<std::string> input;  // written to stdin, then closed; else /dev/null
    size_t output_limit = 64u << 20;   // per stream; more is read and dropped
    // Called with each piece of output as it arrives (stderr pieces with is_stderr set).
    std::function<void(std::string_view piece, bool is_stderr)> on_output;
    // Asked after each piece handed to on_output: true ends the program (SIGKILL, and its group
    // when it has one) and reads nothing more, for a caller that has what it needs.
    std::function<bool()> enough;
};

struct Output {
    int exit_code = -1;  // -1 when ended by a signal
    int signal = 0;
    bool timed_out = false;
    bool stopped = false;  // ended because `enough` said so
    std::string out;
    std::string err;
    bool success() const { return exit_code == 0 && !timed_out; }
};

// Fails only when the program cannot be started (the OS error text, e.g. "No such file or
// directory (os error 2)"); a program that runs and fails is an Output with its status.
base::Result<Output> run(const Options& options);

// The environment this process would hand to a child for the given options (for tests and for
// callers that spawn through other means, such as the terminal code).
std::vector<std::string> build_env(bool clear_env, const std::vector<EnvChange>& changes);

// Look a program up in a PATH value; none when not found as an executable file.
std::optional<std::string> find_in_path(std::string_view program, std::string_view path_value);

// write(2) that never raises SIGPIPE: a reader that is gone gives -1 with EPIPE instead of
// ending the whole application.
ssize_t write_no_sigpipe(int fd, const char* data, size_t size);

}  // namespace process
