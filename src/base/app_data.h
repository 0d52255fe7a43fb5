// The application-data folder: $XDG_DATA_HOME/com.brenhol.kivo (default
// ~/.local/share/com.brenhol.kivo), mode 0700. Every unit takes the path from here.
#pragma once

#include <string>

#include "base/result.h"

namespace base {

inline constexpr const char* kAppIdentifier = "com.brenhol.kivo";

// The folder's path, with the data home resolved to its real path once per process (a home may
// sit behind a symlink). Creates the folder when missing and sets its mode to 0700; refuses a
// symlink or a non-folder in its place.
Result<std::string> app_data_dir();

// The path computation alone, for given XDG_DATA_HOME and HOME values (either may be empty).
Result<std::string> data_home_from(const std::string& xdg_data_home, const std::string& home);

}  // namespace base
