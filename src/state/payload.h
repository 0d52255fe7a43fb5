// The session payload (format version 1): the records the page's session is read into, the
// strict and lenient checks, the canonical text every accepted payload is normalised to, and the
// checkpoint over that text. Pure functions; nothing here touches the disk. Every failure is
// "session-too-large" (a text over 32 MiB) or "invalid-session" (anything else).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace state {

inline constexpr const char* kSessionTooLarge = "session-too-large";
inline constexpr const char* kInvalidSession = "invalid-session";

inline constexpr size_t kMaxPayloadBytes = 33'554'432;
inline constexpr size_t kMaxProjects = 32;
inline constexpr size_t kMaxTabs = 40;
inline constexpr size_t kMaxSessions = 64;
inline constexpr size_t kMaxPathBytes = 4096;
inline constexpr size_t kMaxDraftBytes = 12'582'912;
inline constexpr size_t kMaxNameBytes = 256;
inline constexpr size_t kMaxHistoryBytes = 240'000;
// A draft's base describes a text the editor could read: at most the editor's read limit, which
// is the draft limit. Its time must be an integer the page holds exactly (2^53 - 1).
inline constexpr uint64_t kMaxBaseSize = kMaxDraftBytes;
inline constexpr uint64_t kMaxBaseMtime = 9'007'199'254'740'991;
inline constexpr size_t kDigestChars = 16;

// The disk text a draft was based on, as the file's read or write gave it: its size in bytes,
// its modification time in milliseconds since the epoch, and the 64-bit FNV-1a hash of its bytes
// as 16 lower-case hexadecimal digits. A restored draft whose file no longer holds that text
// comes back in conflict.
struct DiskBase {
    uint64_t size = 0;
    uint64_t mtime = 0;
    std::string digest;
};

struct StoredTab {
    std::string path;
    std::optional<std::string> draft;  // the unsaved text; none when the tab is clean
    std::optional<DiskBase> base;       // none in sessions stored before drafts carried one
    bool conflict = false;              // the draft left in conflict with its file
};

struct StoredSession {
    std::string project_root;
    std::string name;
    std::optional<std::string> cwd;
    std::optional<std::string> agent;
    std::optional<std::string> agent_session_id;
    std::string history;
    bool active = false;
};

struct StoredLayout {
    std::optional<double> sidebar_width;
    std::optional<double> term_height;
    std::optional<bool> term_visible;
    std::optional<bool> editor_collapsed;
};

struct StoredState {
    uint32_t version = 1;
    uint64_t saved_at = 0;
    std::vector<std::string> projects;
    std::optional<std::string> active_project;
    std::vector<StoredTab> tabs;
    std::optional<std::string> active_tab;
    std::vector<StoredSession> sessions;
    StoredLayout layout;
};

// A state that passed the strict check, with its canonical text.
struct MigratedState {
    StoredState state;
    std::string text;
};

// Strict bounds every history; lenient leaves histories unbounded (only before they are cut).
enum class Check { strict, lenient };

// Reads a payload text into records: one JSON object (white space around it), duplicate keys
// refused at every level, unknown keys skipped, `version` and `savedAt` plain integers. Checks
// no limit but the text's size.
base::Result<StoredState> parse_session_payload(std::string_view text);

// The limits and cross-references of a parsed state; "invalid-session" on any breach.
base::Status validate_stored_state(const StoredState& state, Check check);

// Keeps the last 240,000 bytes of every longer history, starting at a character boundary.
void cut_histories(StoredState& state);

// Lenient check, cut, strict check: what every stored file goes through once read.
base::Status migrate_state(StoredState& state);

// The canonical text of an accepted payload, with over-long histories cut.
base::Result<std::string> migrate_session_payload(std::string_view text);

// Compact JSON in the records' field order with minimal string escapes; "invalid-session" for a
// layout number that is not finite.
base::Result<std::string> canonical_text(const StoredState& state);

// "v1-", the byte length in lower-case hexadecimal, "-", and the 64-bit FNV-1a hash as 16
// lower-case hexadecimal digits.
std::string session_checkpoint(std::string_view canonical);
// The same over the state's canonical text, computed without building the text.
base::Result<std::string> state_checkpoint(const StoredState& state);

// A session worth keeping: a terminal session, or a tab with a draft (an empty one counts).
bool is_meaningful(const StoredState& state);

// Field rules shared with the agent recovery. A path is 1 to 4096 bytes beginning with "/".
bool valid_path(std::string_view path);
bool valid_session_name(std::string_view name);
bool valid_agent(std::string_view agent);
// 36 bytes: '-' at 8, 13, 18 and 23, a hexadecimal digit of either case elsewhere.
bool valid_agent_session_id(std::string_view id);
// Sizes and times within their bounds, the digest 16 lower-case hexadecimal digits.
bool valid_disk_base(const DiskBase& base);

}  // namespace state
