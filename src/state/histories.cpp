#include "state/histories.h"

#include "state/store.h"

namespace state {

base::Result<SplitSession> split_histories(MigratedState loaded) {
    SplitSession out;
    if (loaded.text.empty()) {
        TRY(out.key, state_checkpoint(loaded.state));
    } else {
        out.key = session_checkpoint(loaded.text);
    }
    loaded.text = std::string();
    out.histories.reserve(loaded.state.sessions.size());
    for (StoredSession& s : loaded.state.sessions) out.histories.push_back(std::exchange(s.history, std::string()));
    TRY(out.text, canonical_text(loaded.state));
    return out;
}

void HeldHistories::hold(std::string key, std::vector<std::string> histories) {
    std::lock_guard lock(m_mutex);
    m_key = std::move(key);
    m_histories.assign(std::make_move_iterator(histories.begin()), std::make_move_iterator(histories.end()));
    m_left = m_histories.size();
}

std::optional<std::string> HeldHistories::take(const std::string& key, uint64_t index) {
    std::lock_guard lock(m_mutex);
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
    if (!stored || session_checkpoint(stored->text) != key || index >= stored->state.sessions.size())
        return base::error(kHistoryGone);
    return std::move(stored->state.sessions[index].history);
}

}  // namespace state
