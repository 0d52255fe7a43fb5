// The session store in the application-data folder: "session.json" holds the session as last
// saved (the payload byte for byte as received), "session.last-good.json" the last session worth
// keeping. Every write is atomic, so whenever the process dies a later load finds the newest
// whole session or the one before it. A stored file that cannot be read is never overwritten:
// a save refuses with "session-recovery-required:<error>", and a load that falls back to the
// last-good copy first moves it aside to "session.json.bad-<milliseconds>". Keeps no state in
// memory; takes no lock (files are only ever replaced by rename).
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "state/payload.h"

namespace state {

struct StatePaths {
    std::string current;    // session.json
    std::string last_good;  // session.last-good.json
    std::string pending;    // session.agent-recovery.pending.json, written by outside tools
    std::string applied;    // session.agent-recovery.applied.json, the last plan applied
};

// The four paths in `dir`, after creating the folder when missing and setting its mode to 0700.
base::Result<StatePaths> state_paths(const std::string& dir);
// The same in the application-data folder ("app_data_dir: <error>" when it cannot be named).
base::Result<StatePaths> app_state_paths();

// A stored file read, migrated and strictly checked; none when nothing is at the path.
// Errors: "unsafe-state-file" (a link), "not-regular", "session-too-large", "invalid-session"
// (also for an empty or non-UTF-8 file), or the OS text.
base::Result<std::optional<StoredState>> read_stored_state(const std::string& path);
base::Result<std::optional<MigratedState>> read_migrated_state(const std::string& path);

inline constexpr const char* kSessionBaseChanged = "session-base-changed";

// Parts of a save left for the store to take from the session it holds, instead of being sent
// again: most of a large session is histories and drafts that did not change since the last
// save. `base` is the checkpoint of the stored session they come from; each pair is (index in
// the received payload, index in the stored session).
struct StoredParts {
    std::string base;
    // The received session's history follows the stored session's, the whole cut to its limit:
    // an unchanged history is received empty, a grown one as what was added.
    std::vector<std::pair<size_t, size_t>> histories;
    // The received tab, sent without a draft, has the stored tab's.
    std::vector<std::pair<size_t, size_t>> drafts;
};

// Checks and stores a payload, rotating the last-good copy first; answers the checkpoint. With
// `parts` the file written is the whole session, the named parts taken from "session.json",
// which must hold the session `parts->base` names ("session-base-changed" when it holds another
// or none; "invalid-session" for a pair that names nothing or a part sent as well;
// "session-too-large" when the whole would be over the payload limit).
base::Result<std::string> save_session_to_paths(const StatePaths& paths, std::string_view payload,
                                                const StoredParts* parts = nullptr);

// The stored session's canonical text after any pending agent recovery, falling back to the
// last-good copy; "" when nothing is stored; "session-recovery-failed: current=<error or
// missing>; last-good=<error or missing>" when neither file is usable.
base::Result<std::string> load_session_from_paths(const StatePaths& paths);

// A load and whether it fell back: `recovered` is why "session.json" was not used ("missing" or
// its reading error) when the last-good copy came back instead, so the page can say so.
struct LoadedSession {
    std::string text;
    std::optional<std::string> recovered;
};
base::Result<LoadedSession> load_session_with_status(const StatePaths& paths);
// The same load with the records kept beside the text (none when nothing is stored), for an
// answer that sends the histories apart from the rest. With `Text::unless_written` the
// canonical text is left empty when the load wrote none (the stored "session.json" read as it
// is): a caller that answers its own text need not build the whole one.
struct LoadedState {
    std::optional<MigratedState> state;
    std::optional<std::string> recovered;
};
enum class Text { always, unless_written };

// "session.json" read before it was asked for (at start-up, while the window is still being
// made), with what identifies the file it was read from. A load uses it only while the path
// still names that same file, unchanged; otherwise it reads the file again.
struct ReadAhead {
    std::string path;
    struct stat stamp {};
    base::Result<std::optional<StoredState>> records = std::optional<StoredState>();
};
ReadAhead read_ahead(const std::string& path);

base::Result<LoadedState> load_state_with_status(const StatePaths& paths, Text text = Text::always,
                                                 ReadAhead* ahead = nullptr);

// Whether the file still holds what the checkpoint names: "session-checkpoint-missing",
// "session-checkpoint-mismatch", or the reading error.
base::Status verify_session_checkpoint_path(const std::string& path, std::string_view checkpoint);

// Which copy a save writes to "session.last-good.json".
enum class StoredKind { missing, plain, meaningful };
enum class LastGoodWrite { none, stored_current, received };
LastGoodWrite decide_last_good(StoredKind current, bool received_meaningful, StoredKind last_good);

}  // namespace state
