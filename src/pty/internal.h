// Pieces shared by the files of the terminal unit.
#pragma once

#include <string>
#include <vector>

#include "base/process.h"
#include "base/result.h"
#include "pty/registry.h"

namespace pty {

// The shell to start: $SHELL when it is set and valid UTF-8 (even when empty), else /bin/zsh.
std::string shell_path();

// What the terminal's environment changes against the application's own: TERM and COLORTERM
// set, every inherited variable whose name starts with "CLAUDE" removed.
std::vector<process::EnvChange> terminal_env_changes();

// Writes the zsh start-up wrapper into the app data folder and answers KIVO_USER_ZDOTDIR and
// ZDOTDIR pointing at it; nothing when any step fails (the shell then starts without it).
std::vector<process::EnvChange> prepare_zsh_wrapper();

// Sets the terminal size of the pseudo-terminal whose master is `fd`; the OS error when it fails.
base::Status set_window_size(int fd, TermSize size);

// A folder inside the app data folder: created when missing, then made 0700 without following a
// symbolic link.
base::Status make_private_dir(const std::string& path);

}  // namespace pty
