// Finding a release tool ("git", "npm", "cargo", "bash" or "node") by its bare name: on the
// application's own PATH, then on the PATH the user's login shell sets up, then in a fixed list
// of tool folders. The login shell is the only place where a command text goes to a shell; it
// runs in a process group of its own and is ended with that whole group after the time limit.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "release/runs/settings.h"

namespace release {

struct ResolvedTool {
    std::string program;      // canonical absolute path of the tool's file, links resolved
    std::string search_path;  // the cleaned PATH it was found on; the command's PATH
    // The folder it was found in joined with its name: what a run starts, so that a multi-call
    // program (rustup behind ~/.cargo/bin/cargo, volta's shims, busybox) acts by that name.
    std::string found_at;
};

// Errors: "release-tool-unavailable:<name>".
base::Result<ResolvedTool> resolve_release_executable(std::string_view name, const ToolEnvironment& env);

// The absolute folders of a PATH text, repeats (equal as paths) dropped, the first form kept.
std::string safe_tool_path(std::string_view path);

// The first regular file called `name` with an execute bit in the absolute folders of `path`,
// canonicalised; none when there is none or that file cannot be resolved.
std::optional<std::string> executable_on_path(std::string_view name, std::string_view path);

// Where the end marker first occurs in `bytes`.
std::optional<size_t> subslice_position(std::string_view bytes);

// The PATH the login shell reports, or none for any trouble (missing or slow shell, failing
// exit status, no markers in its first 64 KiB of output).
std::optional<std::string> login_shell_path(const ToolEnvironment& env);

// The command text given to the shell with "-lic".
std::string login_shell_probe_command(std::string_view shell_path);

}  // namespace release
