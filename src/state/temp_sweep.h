// Temporary files that interrupted atomic writes left behind in the application's own folders.
// A write creates ".<name>.<pid>-<n>.kivo-tmp" beside its target and renames it over the target
// when done; a crash or a kill in between leaves the temporary file, which nothing else removes.
#pragma once

#include <chrono>
#include <string>

namespace state {

// Removes the stale temporary files of this application from the data folder `app_data` and the
// folders it writes there ("zsh", "launch", each project's folder under "private-notes"). Only
// regular files named as the atomic writes name them are touched, and only those whose writers
// are gone (`secure_fs::writer_gone`: never one of this process). The copies that a save in place
// keeps beside a file (".<name>.<pid>-<n>.kivo-bak") are never temporary names: they may hold the
// only whole text of a file, and stay. Links are never followed. Answers the number removed; a
// folder or file that cannot be read is skipped.
size_t sweep_stale_temp_files(const std::string& app_data,
                              std::chrono::system_clock::time_point now =
                                  std::chrono::system_clock::now());

}  // namespace state
