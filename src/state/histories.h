// A stored session answered without its terminal histories, and without its tabs' drafts if
// asked. They are most of its size (up to 64 histories of 240,000 bytes, 40 drafts) and needed
// only as each terminal's pane appears or each tab is shown, so the page takes the rest at once
// and asks for each by its index. The load's histories and drafts are held in memory under a key
// that names the stored text they came from, each until it was asked for once; one asked for
// again is read from "session.json" as long as that still holds the same text.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "state/payload.h"

namespace state {

inline constexpr const char* kHistoryGone = "session-history-gone";
inline constexpr const char* kDraftGone = "session-draft-gone";

struct SplitSession {
    std::string text;  // the canonical text with every history empty
    std::string key;   // the checkpoint of the whole canonical text
    std::vector<std::string> histories;
    // With the drafts taken out too, each tab's draft in the order of the tabs (none: clean).
    std::optional<std::vector<std::optional<std::string>>> drafts;
};

enum class Drafts { kept, apart };

// Takes the histories out of a loaded state, in the order of its sessions, and with
// `Drafts::apart` the drafts as well (its text may be left empty: the key is then computed from
// the records).
base::Result<SplitSession> split_histories(MigratedState loaded, Drafts drafts = Drafts::kept);

// The histories (or drafts) of the newest split load. Safe across threads.
class HeldHistories {
public:
    // Replaces whatever an earlier load left; an absent entry is never handed out.
    void hold(std::string key, std::vector<std::optional<std::string>> texts);
    void hold(std::string key, std::vector<std::string> texts);
    // Entry `index` of the load named `key`, handed out once; none when it is not held.
    std::optional<std::string> take(const std::string& key, uint64_t index);

private:
    std::mutex m_mutex;
    std::string m_key;
    std::vector<std::optional<std::string>> m_histories;
    size_t m_left = 0;
};

// History `index` of the session stored at `path`, if its canonical text still has the
// checkpoint `key`; "session-history-gone" when it has another or no such session, or the
// reading error.
base::Result<std::string> stored_history(const std::string& path, const std::string& key, uint64_t index);
// The same for the draft of tab `index` ("session-draft-gone", also when that tab has none).
base::Result<std::string> stored_draft(const std::string& path, const std::string& key, uint64_t index);

}  // namespace state
