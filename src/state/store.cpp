#include "state/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "base/app_data.h"
#include "base/os_error.h"
#include "secure_fs/secure_fs.h"
#include "state/recovery.h"

namespace state {
namespace {

// Creates `dir` and its missing parents with 0777 less the file-creation mask.
base::Status create_dirs(const std::string& dir) {
    for (size_t i = 1; i <= dir.size(); ++i) {
        if (i != dir.size() && dir[i] != '/') continue;
        secure_fs::IoStatus made = secure_fs::create_dir_no_symlinks(dir.substr(0, i));
        if (!made && made.error().code != EEXIST) return base::error(made.error().text);
    }
    return {};
}

// Looks at a path without following a final link: false when nothing is there.
base::Result<bool> exists(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) return true;
    if (errno == ENOENT) return false;
    return base::os_error();
}

StoredKind kind_of(const std::optional<StoredState>& s) {
    if (!s) return StoredKind::missing;
    return is_meaningful(*s) ? StoredKind::meaningful : StoredKind::plain;
}

base::Result<StoredKind> read_kind(const std::string& path) {
    TRY(std::optional<StoredState> state, read_stored_state(path));
    return kind_of(state);
}

// Whether the file holds exactly `expected`, compared piece by piece through a descriptor opened
// without links, so a 32 MiB session is not read into memory a second time.
bool holds_exactly(const std::string& path, std::string_view expected) {
    auto fd = secure_fs::open_regular_nonblocking(path);
    struct stat st;
    if (!fd || ::fstat(fd->get(), &st) != 0 || static_cast<uint64_t>(st.st_size) != expected.size())
        return false;
    char buf[1 << 16];
    size_t done = 0;
    for (;;) {
        ssize_t n = ::read(fd->get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n == 0 && done == expected.size();
        if (static_cast<size_t>(n) > expected.size() - done ||
            std::memcmp(buf, expected.data() + done, static_cast<size_t>(n)) != 0)
            return false;
        done += static_cast<size_t>(n);
    }
}

// The just written file, checked against the checkpoint. The checkpoint is a function of the
// file's bytes, so the payload's own bytes pass without being parsed again; anything else gets
// the full check, which names what is wrong.
base::Status verify_written(const std::string& path, std::string_view payload,
                            std::string_view checkpoint) {
    if (holds_exactly(path, payload)) return {};
    return verify_session_checkpoint_path(path, checkpoint);
}

// A readable "session.json" is left with mode 0600, set through a descriptor of the file.
base::Status make_private(const std::string& path) {
    TRY(std::string canonical, secure_fs::canonical_existing(path, std::nullopt));
    TRY(base::UniqueFd fd, secure_fs::open_regular_nonblocking(canonical));
    if (::fchmod(fd.get(), 0600) != 0) return base::os_error();
    return {};
}

// Moves an unreadable file to "<name>.bad-<milliseconds>" without replacing anything there, so
// no stored session is lost when the last-good copy takes its place.
base::Status move_aside(const std::string& path) {
    auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    std::string aside;
    for (int attempt = 0;; ++attempt) {
        aside = path + ".bad-" + std::to_string(now + attempt);
        secure_fs::IoStatus moved = secure_fs::rename_no_symlinks(path, aside, secure_fs::Replace::refuse);
        if (moved) break;
        if (moved.error().code != EEXIST || attempt == 1000) return base::error(moved.error().text);
    }
    // Only a regular file gets the private mode; a link or folder moved aside is left as it is.
    auto fd = secure_fs::open_no_symlinks(aside, O_RDONLY | O_NONBLOCK);
    struct stat st;
    if (fd && ::fstat(fd->get(), &st) == 0 && S_ISREG(st.st_mode) && ::fchmod(fd->get(), 0600) != 0)
        return base::os_error();
    return {};
}


}  // namespace

base::Result<StatePaths> state_paths(const std::string& dir) {
    TRY_VOID(create_dirs(dir));
    TRY_VOID(secure_fs::set_private_dir_permissions(dir));
    std::string base = dir.ends_with('/') ? dir : dir + "/";
    return StatePaths{base + "session.json", base + "session.last-good.json",
                      base + "session.agent-recovery.pending.json",
                      base + "session.agent-recovery.applied.json"};
}

base::Result<StatePaths> app_state_paths() {
    auto dir = base::app_data_dir();
    if (!dir) return base::error("app_data_dir: " + dir.error());
    return state_paths(*dir);
}

base::Result<std::optional<StoredState>> read_stored_state(const std::string& path) {
    TRY(bool present, exists(path));
    if (!present) return std::optional<StoredState>();
    TRY(std::string bytes, secure_fs::read_private_limited(path, kMaxPayloadBytes));
    // The reader refuses empty input and ill-formed UTF-8 alike, as "invalid-session".
    TRY(StoredState state, parse_session_payload(bytes));
    bytes = std::string();
    // The canonical text of the result reads back to the same records, so checking the records
    // after the cut is checking what the text holds.
    TRY_VOID(migrate_state(state));
    return std::optional<StoredState>(std::move(state));
}

base::Result<std::optional<MigratedState>> read_migrated_state(const std::string& path) {
    TRY(std::optional<StoredState> state, read_stored_state(path));
    if (!state) return std::optional<MigratedState>();
    TRY(std::string text, canonical_text(*state));
    return std::optional<MigratedState>(MigratedState{std::move(*state), std::move(text)});
}

namespace {

// A stored file's records with its text left empty.
base::Result<std::optional<MigratedState>> read_records(const std::string& path) {
    TRY(std::optional<StoredState> state, read_stored_state(path));
    if (!state) return std::optional<MigratedState>();
    return std::optional<MigratedState>(MigratedState{std::move(*state), std::string()});
}

}  // namespace

LastGoodWrite decide_last_good(StoredKind current, bool received_meaningful, StoredKind last_good) {
    if (current == StoredKind::meaningful) return LastGoodWrite::stored_current;
    if (received_meaningful)
        return last_good == StoredKind::meaningful ? LastGoodWrite::none : LastGoodWrite::received;
    if (last_good != StoredKind::missing) return LastGoodWrite::none;
    return current == StoredKind::plain ? LastGoodWrite::stored_current : LastGoodWrite::received;
}

namespace {

// Fills the received state's named parts from the stored one (after checking it is the session
// the page based its save on), then checks the whole as any received payload.
base::Status take_stored_parts(StoredState& received, const StoredState& stored, const StoredParts& parts) {
    TRY(std::string stored_checkpoint, state_checkpoint(stored));
    if (stored_checkpoint != parts.base) return base::error(kSessionBaseChanged);
    std::vector<bool> filled(received.sessions.size());
    for (auto [to, from] : parts.histories) {
        if (to >= received.sessions.size() || from >= stored.sessions.size() || filled[to])
            return base::error(kInvalidSession);
        filled[to] = true;
        std::string& history = received.sessions[to].history;
        history.insert(0, stored.sessions[from].history);
    }
    std::vector<bool> drafted(received.tabs.size());
    for (auto [to, from] : parts.drafts) {
        if (to >= received.tabs.size() || from >= stored.tabs.size() || drafted[to] ||
            received.tabs[to].draft || !stored.tabs[from].draft)
            return base::error(kInvalidSession);
        drafted[to] = true;
        received.tabs[to].draft = stored.tabs[from].draft;
    }
    cut_histories(received);
    return validate_stored_state(received, Check::strict);
}

}  // namespace

base::Result<std::string> save_session_to_paths(const StatePaths& paths, std::string_view payload,
                                                const StoredParts* parts) {
    // The received payload: strictly checked as it is (a history is never cut at save time).
    // Its records are dropped at once unless parts of it come from the stored session; only the
    // checkpoint and one flag are needed further.
    std::string checkpoint;
    bool received_meaningful = false;
    std::optional<StoredState> partial;
    {
        TRY(StoredState received, parse_session_payload(payload));
        TRY_VOID(validate_stored_state(received, Check::strict));
        received_meaningful = is_meaningful(received);
        if (parts) {
            partial = std::move(received);
        } else {
            TRY(checkpoint, state_checkpoint(received));
        }
    }

    auto current = read_stored_state(paths.current);
    if (!current) return base::error("session-recovery-required:" + current.error());
    StoredKind current_kind = kind_of(*current);
    // A meaningful stored session becomes the last-good copy whatever that holds now, so the
    // last-good copy is read only otherwise (the stored session then holds no terminals and no
    // drafts: the two are never both large in memory). Reading it was every save's second parse
    // of a large session.
    base::Result<StoredKind> last_good =
        current_kind == StoredKind::meaningful ? base::Result<StoredKind>(StoredKind::meaningful) : read_kind(paths.last_good);
    if (!last_good && current_kind == StoredKind::missing)
        return base::error("session-recovery-required:" + last_good.error());
    // An unreadable last-good copy beside a readable session counts as missing.
    StoredKind last_good_kind = last_good ? *last_good : StoredKind::missing;
    // The whole session of a save of parts: what "session.json" gets instead of the payload.
    std::string whole;
    if (partial) {
        if (!*current) return base::error(kSessionBaseChanged);
        TRY_VOID(take_stored_parts(*partial, **current, *parts));
        received_meaningful = is_meaningful(*partial);
        TRY(whole, canonical_text(*partial));
        partial.reset();
        // The parts taken from the stored session count as well: a file over the limit could
        // never be read back, so the save is refused and the stored session stays as it is.
        if (whole.size() > kMaxPayloadBytes) return base::error(kSessionTooLarge);
        checkpoint = session_checkpoint(whole);
        payload = whole;
    }
    std::string current_text;
    if (*current) {
        TRY(current_text, canonical_text(**current));
        current->reset();
    }

    // A write whose final folder flush fails answers its error with the new content already in
    // place: the save fails (the page keeps the window open) though the file is whole, and the
    // next save starts from it like from any other stored session.
    switch (decide_last_good(current_kind, received_meaningful, last_good_kind)) {
    case LastGoodWrite::stored_current:
        TRY_VOID(secure_fs::atomic_write_private(paths.last_good, current_text));
        break;
    case LastGoodWrite::received:
        TRY_VOID(secure_fs::atomic_write_private(paths.last_good, payload));
        break;
    case LastGoodWrite::none: break;
    }
    current_text = std::string();
    TRY_VOID(secure_fs::atomic_write_private(paths.current, payload));
    TRY_VOID(verify_written(paths.current, payload, checkpoint));
    return checkpoint;
}

namespace {

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec &&
           a.st_mode == b.st_mode;
}

// The records read ahead from `path` when the path still names the file they were read from.
std::optional<base::Result<std::optional<MigratedState>>> records_read_ahead(ReadAhead* ahead,
                                                                             const std::string& path) {
    if (!ahead || ahead->path != path || !ahead->records || !*ahead->records) return std::nullopt;
    struct stat now;
    if (::lstat(path.c_str(), &now) != 0 || !same_file(now, ahead->stamp)) return std::nullopt;
    MigratedState state{std::move(**ahead->records), std::string()};
    ahead->records = std::optional<StoredState>();
    return base::Result<std::optional<MigratedState>>(std::optional<MigratedState>(std::move(state)));
}

}  // namespace

ReadAhead read_ahead(const std::string& path) {
    ReadAhead out;
    out.path = path;
    // Stamped before reading: a file replaced meanwhile has another stamp than the one read.
    if (::lstat(path.c_str(), &out.stamp) != 0) return out;
    out.records = read_stored_state(path);
    return out;
}

base::Result<LoadedState> load_state_with_status(const StatePaths& paths, Text text, ReadAhead* ahead) {
    auto early = text == Text::unless_written ? records_read_ahead(ahead, paths.current) : std::nullopt;
    auto current = early                      ? std::move(*early)
                   : text == Text::always     ? read_migrated_state(paths.current)
                                              : read_records(paths.current);
    if (current && *current) {
        TRY_VOID(make_private(paths.current));
        TRY(MigratedState state, apply_pending_agent_recovery(paths, std::move(**current)));
        return LoadedState{std::move(state), std::nullopt};
    }
    auto last_good = read_migrated_state(paths.last_good);
    if (last_good && *last_good) {
        if (!current) TRY_VOID(move_aside(paths.current));
        TRY_VOID(secure_fs::atomic_write_private(paths.current, (*last_good)->text));
        TRY(MigratedState state, apply_pending_agent_recovery(paths, std::move(**last_good)));
        return LoadedState{std::move(state), current ? std::string("missing") : current.error()};
    }
    if (current && last_good) return LoadedState{};
    return base::error("session-recovery-failed: current=" +
                       (current ? std::string("missing") : current.error()) +
                       "; last-good=" + (last_good ? std::string("missing") : last_good.error()));
}

base::Result<LoadedSession> load_session_with_status(const StatePaths& paths) {
    TRY(LoadedState loaded, load_state_with_status(paths));
    if (!loaded.state) return LoadedSession{};
    return LoadedSession{std::move(loaded.state->text), std::move(loaded.recovered)};
}

base::Result<std::string> load_session_from_paths(const StatePaths& paths) {
    TRY(LoadedSession loaded, load_session_with_status(paths));
    return std::move(loaded.text);
}

base::Status verify_session_checkpoint_path(const std::string& path, std::string_view checkpoint) {
    TRY(std::optional<StoredState> state, read_stored_state(path));
    if (!state) return base::error("session-checkpoint-missing");
    TRY(std::string actual, state_checkpoint(*state));
    if (actual != checkpoint) return base::error("session-checkpoint-mismatch");
    return {};
}

}  // namespace state
