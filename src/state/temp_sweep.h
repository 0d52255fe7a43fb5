// Temporary files that interrupted atomic writes left behind in the application's own folders.
// A write creates ".<name>.<pid>-<n>.kivo-tmp" beside its target and renames it over the target
// when done; a crash or a kill in between leaves the temporary file, which nothing else removes.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace state {

// A writer that held its file this long has certainly finished or died, whoever runs under
// its number now.
inline constexpr std::chrono::minutes kTempStaleAge{60};

// The program file name of this application.
inline constexpr std::string_view kProgramName = "kivo";

// The writer's process id named by a temporary file name of the atomic writes; none (0) when the
// name is not one.
pid_t temp_file_writer(std::string_view name);

// Whether `pid` runs this application: its program file is named kivo (the short name the
// kernel keeps decides when the program file cannot be looked at, as for another user's
// process). A process that exists but cannot be looked at at all counts as one.
bool is_running_kivo(pid_t pid);

// Removes the stale temporary files of this application from the data folder `app_data` and the
// folders it writes there ("zsh", "launch", each project's folder under "private-notes"). Only
// regular files named as the atomic writes name them are touched, never one of this process:
// one whose writer is not a running Kivo (the process is gone, or its number is now another
// program's) whatever its age, and any other once it is older than kTempStaleAge. The copies
// that a save in place keeps beside a file (".<name>.<pid>-<n>.kivo-bak") are never temporary
// names: they may hold the only whole text of a file, and stay. Links are never followed.
// Answers the number removed; a folder or file that cannot be read is skipped.
size_t sweep_stale_temp_files(const std::string& app_data,
                              std::chrono::system_clock::time_point now =
                                  std::chrono::system_clock::now());

}  // namespace state
