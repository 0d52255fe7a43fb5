/*
 * Separates the bulky texts of a loaded session from the rest and hands them out one at a time.
 * Splitting yields a key and the texts; a holder keeps them in memory under that key, and the
 * stored_ functions reread the file when the holder no longer has an entry.
 */
#include "state/histories.h"

#include "state/store.h"

namespace state {

// The key must be computed before anything is moved out, since it names the complete text. Both
// branches give the same key for the same canonical text.
base::Result<SplitSession> split_histories(MigratedState loaded, Drafts drafts) {
    SplitSession out;
    if (loaded.text.empty()) {
        TRY(out.key, state_checkpoint(loaded.state));
    } else {
        out.key = session_checkpoint(loaded.text);
    }
    loaded.text = std::string();
    out.histories.reserve(loaded.state.sessions.size());
    for (StoredSession& s : loaded.state.sessions) out.histories.push_back(std::exchange(s.history, std::string()));
    if (drafts == Drafts::apart) {
        out.drafts.emplace();
        for (StoredTab& t : loaded.state.tabs) out.drafts->push_back(std::exchange(t.draft, std::nullopt));
    }
    TRY(out.text, canonical_text(loaded.state));
    return out;
}

void HeldHistories::hold(std::string key, std::vector<std::optional<std::string>> texts) {
    std::lock_guard lock(m_mutex);
    m_key = std::move(key);
    m_histories = std::move(texts);
    m_left = 0;
    for (const auto& text : m_histories) m_left += text ? 1 : 0;
    // With nothing to hand out, the key is dropped too, so later takes find no entry.
    if (m_left == 0) {
        m_key.clear();
        m_histories = {};
    }
}

void HeldHistories::hold(std::string key, std::vector<std::string> texts) {
    hold(std::move(key), std::vector<std::optional<std::string>>(std::make_move_iterator(texts.begin()),
                                                                 std::make_move_iterator(texts.end())));
}

std::optional<std::string> HeldHistories::take(const std::string& key, uint64_t index) {
    std::lock_guard lock(m_mutex);
    // An entry already taken is empty, so it fails here and `m_left` is lowered only once for
    // each.
    if (key != m_key || index >= m_histories.size() || !m_histories[index]) return std::nullopt;
    std::string text = std::move(*m_histories[index]);
    m_histories[index].reset();
    // Once every history went out nothing is held, however long the app runs.
    if (--m_left == 0) {
        m_key.clear();
        m_histories = {};
    }
    return text;
}

base::Result<std::string> stored_history(const std::string& path, const std::string& key, uint64_t index) {
    TRY(std::optional<MigratedState> stored, read_migrated_state(path));
    // The checkpoint is compared before the index is used, because an index means something only
    // within the text it was issued for.
    if (!stored || session_checkpoint(stored->text) != key || index >= stored->state.sessions.size())
        return base::error(kHistoryGone);
    return std::move(stored->state.sessions[index].history);
}

base::Result<std::string> stored_draft(const std::string& path, const std::string& key, uint64_t index) {
    TRY(std::optional<MigratedState> stored, read_migrated_state(path));
    if (!stored || session_checkpoint(stored->text) != key || index >= stored->state.tabs.size() ||
        !stored->state.tabs[index].draft)
        return base::error(kDraftGone);
    return std::move(*stored->state.tabs[index].draft);
}

}  // namespace state
