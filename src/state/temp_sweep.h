// Temporary files that interrupted atomic writes left behind in the application's own folders.
// A write creates ".<name>.<pid>-<n>.kivo-tmp" beside its target and renames it over the target
// when done; a crash or a kill in between leaves the temporary file, which nothing else removes.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace state {

// A writer that held its file this long has certainly finished or died.
inline constexpr std::chrono::minutes kTempStaleAge{60};
// A writer that is gone left its file behind for good; the short wait spares a writer of another
// process space whose number means nothing here.
inline constexpr std::chrono::minutes kTempGoneAge{1};

// The writer's process id named by a temporary file name of the atomic writes; none (0) when the
// name is not one.
pid_t temp_file_writer(std::string_view name);

// Removes the stale temporary files of this application from the data folder `app_data` and the
// folders it writes there ("zsh", "launch", each project's folder under "private-notes"). Only
// regular files named as the atomic writes name them are touched, never one of this process, and
// only when the writer named is gone and the file is older than kTempGoneAge, or when the file
// is older than kTempStaleAge. Links are never followed. Answers the number removed; a folder or
// file that cannot be read is skipped.
size_t sweep_stale_temp_files(const std::string& app_data,
                              std::chrono::system_clock::time_point now =
                                  std::chrono::system_clock::now());

}  // namespace state
