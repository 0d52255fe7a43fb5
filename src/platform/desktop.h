// The desktop's own services for files: the freedesktop Trash, the default application of a file
// and the file manager. Each call blocks until the desktop has answered, so run them off the main
// thread. Errors are the desktop's readable message.
#pragma once

#include <string>

#include "base/result.h"

namespace platform {

// Moves the entry `leaf` of the open folder `dir` (a link itself, not its target) into the
// user's Trash, with the information file the Trash specification asks for, recording `path` as
// where it was. The entry is moved relative to `dir`, never by a path resolved again. When it
// cannot be trashed (no Trash on its file system, no permission, gone), it stays where it is:
// nothing is ever deleted instead.
base::Status move_to_trash_at(int dir, const std::string& leaf, const std::string& path);

// Opens the file or folder at the absolute `path` with the desktop's default application for
// its type. Fails when there is none or it cannot be started.
base::Status open_with_default_app(const std::string& path);

// Asks the file manager to show the entry at the absolute `path` selected in its folder
// (org.freedesktop.FileManager1 on the session bus); when no file manager answers, opens the
// parent folder with its default application instead. The error is the fallback's.
base::Status show_in_file_manager(const std::string& path);

}  // namespace platform
