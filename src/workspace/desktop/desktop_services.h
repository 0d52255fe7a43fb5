// Trash, default applications, the file manager and the clipboard, as the workspace commands
// offer them: the checks and error codes here, the desktop work in the platform and shell units.
#pragma once

#include <string>

#include "base/result.h"
#include "command/shell_hooks.h"

namespace workspace {

inline constexpr size_t kMaxClipboardWrite = 1'048'576;
inline constexpr size_t kMaxClipboardRead = 2'097'152;

// Moves the entry to the Trash; the leaf is not resolved, so a link is trashed itself. The folder
// is confined to the root by the descriptor the move works from. The codes of
// `secure_fs::open_parent_in_root`, or "trash-failed: " and the Trash's reason.
base::Status trash_entry_blocking(const std::string& path, const std::string& root);

// "invalid-path" (empty or not absolute), the OS text when the entry cannot be examined,
// "symlink", "not-regular" (neither file nor folder), "open-failed".
base::Status open_with_default_blocking(const std::string& path);

// "invalid-path" when not absolute; otherwise null once the file manager or the fallback took
// it, else the fallback's reason. The entry itself is not examined.
base::Status reveal_in_finder_blocking(const std::string& path);

// "invalid-text" for an empty text, one over 1 MiB, or one holding a NUL character (the desktop
// clipboard keeps text only up to the first NUL, so it could not hold it whole); the shell's
// error otherwise.
base::Status clipboard_copy(const command::ShellHooks& shell, const std::string& text);
// The clipboard's text, cut to its first 2 MiB; "not-utf8" when that is not valid UTF-8.
base::Result<std::string> clipboard_read(const command::ShellHooks& shell);

}  // namespace workspace
