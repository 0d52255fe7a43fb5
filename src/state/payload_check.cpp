// The checks of a parsed payload and the migration of a stored one.
#include <algorithm>
#include <cmath>

#include "state/payload.h"

namespace state {
namespace {

// Both ends are inclusive: a sidebar width of 120 or 800 passes, 119.5 does not. An absent value
// passes too.
bool in_range(const std::optional<double>& v, double lo, double hi) {
    return !v || (std::isfinite(*v) && *v >= lo && *v <= hi);
}

bool listed(const std::vector<std::string>& list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The project root has to equal an entry of the state's project list byte for byte, so "/a" does
// not match "/a/". Lenient waives the history bound alone; the other session rules hold in both
// modes.
bool valid_session(const StoredSession& s, const StoredState& state, Check check) {
    if (!valid_path(s.project_root) || !listed(state.projects, s.project_root)) return false;
    if (!valid_session_name(s.name)) return false;
    if (s.cwd && !valid_path(*s.cwd)) return false;
    if (s.agent && !valid_agent(*s.agent)) return false;
    // An agent may stand without an id, but an id without an agent is refused.
    if (s.agent_session_id && (!s.agent || !valid_agent_session_id(*s.agent_session_id))) return false;
    return check == Check::lenient || s.history.size() <= kMaxHistoryBytes;
}

}  // namespace

bool valid_path(std::string_view path) {
    return !path.empty() && path.size() <= kMaxPathBytes && path.front() == '/';
}

bool valid_session_name(std::string_view name) {
    return !name.empty() && name.size() <= kMaxNameBytes;
}

bool valid_agent(std::string_view agent) {
    return agent == "claude" || agent == "codex" || agent == "grok";
}

bool valid_agent_session_id(std::string_view id) {
    if (id.size() != 36) return false;
    for (size_t i = 0; i < id.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? id[i] != '-' : !is_hex(id[i])) return false;
    }
    return true;
}

bool valid_disk_base(const DiskBase& base) {
    auto lower_hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
    return base.size <= kMaxBaseSize && base.mtime <= kMaxBaseMtime && base.digest.size() == kDigestChars &&
           std::all_of(base.digest.begin(), base.digest.end(), lower_hex);
}

// Reads the state without changing it. The lambda gives each rule an early exit, and all breaches
// end in the same error code.
base::Status validate_stored_state(const StoredState& s, Check check) {
    auto valid = [&] {
        if (s.version != 1) return false;
        // The counts come first, which also bounds the searches below: at most 64 sessions are
        // looked up in at most 32 projects.
        if (s.projects.size() > kMaxProjects || s.tabs.size() > kMaxTabs ||
            s.sessions.size() > kMaxSessions)
            return false;
        if (!std::all_of(s.projects.begin(), s.projects.end(),
                         [](const std::string& p) { return valid_path(p); }))
            return false;
        if (s.active_project && (!valid_path(*s.active_project) || !listed(s.projects, *s.active_project)))
            return false;
        if (s.active_tab) {
            bool found = std::any_of(s.tabs.begin(), s.tabs.end(),
                                     [&](const StoredTab& t) { return t.path == *s.active_tab; });
            if (!valid_path(*s.active_tab) || !found) return false;
        }
        if (!in_range(s.layout.sidebar_width, 120, 800) || !in_range(s.layout.term_height, 80, 1200))
            return false;
        // Draft, base and conflict are judged independently here: a tab may have a base without a
        // draft, or a draft without a base.
        for (const StoredTab& t : s.tabs) {
            if (!valid_path(t.path) || (t.draft && t.draft->size() > kMaxDraftBytes)) return false;
            if (t.base && !valid_disk_base(*t.base)) return false;
        }
        return std::all_of(s.sessions.begin(), s.sessions.end(),
                           [&](const StoredSession& session) { return valid_session(session, s, check); });
    };
    if (!valid()) return base::error(kInvalidSession);
    return {};
}

void cut_histories(StoredState& state) {
    for (StoredSession& s : state.sessions) {
        if (s.history.size() <= kMaxHistoryBytes) continue;
        // A history of 240,005 bytes gives a cut of 5. If bytes 5 and 6 are continuation bytes
        // (10xxxxxx), the cut moves to 7 and 239,998 bytes stay, so the result can be slightly
        // shorter than the limit but not longer.
        size_t cut = s.history.size() - kMaxHistoryBytes;
        // Forward to the next character start, so the tail never begins inside a character.
        while (cut < s.history.size() && (static_cast<unsigned char>(s.history[cut]) & 0xC0) == 0x80)
            ++cut;
        s.history.erase(0, cut);
    }
}

// The order matters: a strict check first would refuse the over-long histories that the cut is
// there to shorten. When the lenient check fails, the state is still untouched; the second check
// then confirms the history bound as well.
base::Status migrate_state(StoredState& state) {
    TRY_VOID(validate_stored_state(state, Check::lenient));
    cut_histories(state);
    return validate_stored_state(state, Check::strict);
}

// Any failure on the way is returned as it is, so an oversized text keeps its own code.
base::Result<std::string> migrate_session_payload(std::string_view text) {
    TRY(StoredState state, parse_session_payload(text));
    TRY_VOID(migrate_state(state));
    return canonical_text(state);
}

// Projects, layout and tabs without drafts do not make a state meaningful by themselves.
bool is_meaningful(const StoredState& state) {
    return !state.sessions.empty() ||
           std::any_of(state.tabs.begin(), state.tabs.end(),
                       [](const StoredTab& t) { return t.draft.has_value(); });
}

}  // namespace state
