// Terminals: the user's login shell in a pseudo-terminal, its output streamed to the page, and the
// control, busy test and termination of each terminal. Errors are "unknown pty {id}", a fixed
// text, or the OS text "<description> (os error N)".
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "command/channel.h"
#include "pty/registry.h"

namespace pty {

// Output pieces are at most this long; an empty piece means the shell's output has ended.
inline constexpr size_t kReadChunk = 8192;

// Opens a terminal of `size` (at least 20 columns and 2 rows) running `$SHELL -l` (or /bin/zsh)
// in `cwd` when it names a folder, else in HOME, registers it and starts its reader thread, which
// sends the output over `on_data`. A failure leaves nothing running and nothing registered.
base::Result<uint32_t> spawn(PtyRegistry& registry, TermSize size,
                             const std::optional<std::string>& cwd, command::ChannelPtr on_data);

base::Status write(const PtyRegistry& registry, uint32_t id, std::string_view data);
// Sizes of fewer than 20 columns or 2 rows are ignored (success, even for an unknown id).
base::Status resize(const PtyRegistry& registry, uint32_t id, TermSize size);
base::Result<bool> busy(const PtyRegistry& registry, uint32_t id);
// Takes the terminal out of the registry and ends it off the calling thread (its processes may
// outlive the answer by up to 180 ms); "unknown pty {id}" when it is not there.
base::Status kill(PtyRegistry& registry, uint32_t id);

// The terminal's foreground process group (-1 when the query fails) and whether something other
// than the idle shell holds it: a job of its own, or the shell replaced by another program.
struct Foreground {
    pid_t group = -1;
    bool busy = false;
};
Foreground foreground(const PtySession& session);

// True when the process no longer runs the shell program (judged by its short name).
bool shell_replaced(pid_t pid, std::string_view shell_name);
// The name rule of `shell_replaced`: the names, as UTF-8, differ in their common first bytes
// (at most 15, ASCII case folded), or the process name is empty.
bool process_name_differs(std::string_view process_name, std::string_view shell_name);

// Ends the foreground job (SIGHUP, SIGTERM, 120 ms, SIGKILL to its group), then the shell's
// group (SIGHUP, 60 ms, SIGKILL), then kills and reaps the shell. Reports nothing.
void terminate(PtySession& session);

// The application-data folder, or "app data dir unavailable" when no home is set.
base::Result<std::string> dirs_app_data();

// Stores a launcher script privately as "launch/launch-<fnv1a64 hex>.sh" in the app data folder,
// removes launcher files older than 24 hours, and answers the file's path.
base::Result<std::string> stage_launcher(std::string_view script);


}  // namespace pty
