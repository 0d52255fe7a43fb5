// Reading a payload text into records. The strict reader refuses duplicate keys anywhere and
// keeps integers apart from fractional numbers; this file maps its tree onto the records,
// moving every string out of the tree so a 32 MiB payload is held once.
#include <limits>

#include "base/strict_json.h"
#include "state/payload.h"

namespace state {
namespace {

using Json = strict_json::Json;

// One reading step: false means the payload is refused.
bool take_text(Json& v, std::string& out) {
    if (!v.is_string()) return false;
    // The reference is to the tree's own string, so the move takes over its buffer instead of
    // copying it. The tree's value is spent afterwards and must not be read again.
    out = std::move(v.get_ref<std::string&>());
    return true;
}

// Null leaves the output as it was, which is empty in a fresh record, so null and a missing key
// give the same result.
bool take_opt_text(Json& v, std::optional<std::string>& out) {
    if (v.is_null()) return true;
    std::string s;
    if (!take_text(v, s)) return false;
    out = std::move(s);
    return true;
}

bool take_opt_bool(Json& v, std::optional<bool>& out) {
    if (v.is_null()) return true;
    if (!v.is_boolean()) return false;
    out = v.get<bool>();
    return true;
}

// Layout numbers may be written in any JSON form.
bool take_opt_number(Json& v, std::optional<double>& out) {
    if (v.is_null()) return true;
    if (!v.is_number()) return false;
    out = v.get<double>();
    return true;
}

// Only text without sign, fraction or exponent reads as unsigned.
bool take_unsigned(Json& v, uint64_t max, uint64_t& out) {
    if (!v.is_number_unsigned()) return false;
    out = v.get<uint64_t>();
    // The output is written before the bound is tested, so after a false it may hold a number over
    // the limit. The callers then refuse the payload and drop the record.
    return out <= max;
}

// Each element is read into a fresh record, so no field carries over from the one before. The
// first refused element ends the reading with the earlier ones still in the output. The number of
// elements is not limited here; the project, tab and session limits belong to
// validate_stored_state.
template <class T, class ReadOne>
bool take_array(Json& v, std::vector<T>& out, ReadOne read_one) {
    if (!v.is_array()) return false;
    auto& items = v.get_ref<Json::array_t&>();
    out.reserve(items.size());
    for (Json& item : items) {
        T record;
        if (!read_one(item, record)) return false;
        out.push_back(std::move(record));
    }
    return true;
}

// Calls `field(key, value)` for every member; a key it does not know returns true untouched.
template <class Field>
bool each_member(Json& v, Field field) {
    // Anything but an object is refused, null included, so a caller that allows null must test for
    // it first.
    if (!v.is_object()) return false;
    for (auto& [key, value] : v.get_ref<Json::object_t&>())
        if (!field(key, value)) return false;
    return true;
}

// A draft's base: null for none; otherwise all three fields (unknown keys skipped).
bool take_opt_base(Json& v, std::optional<DiskBase>& out) {
    if (v.is_null()) return true;
    DiskBase base;
    bool has_size = false, has_mtime = false, has_digest = false;
    // An assignment yields the value assigned, so each line below both records that the field was
    // read and stops the walk when it was not. A size of 12,582,913, one over the limit, leaves
    // has_size false and refuses the base.
    bool read = each_member(v, [&](const std::string& key, Json& value) {
        if (key == "size") return has_size = take_unsigned(value, kMaxBaseSize, base.size);
        if (key == "mtime") return has_mtime = take_unsigned(value, kMaxBaseMtime, base.mtime);
        if (key == "digest") return has_digest = take_text(value, base.digest);
        return true;
    });
    if (!read || !has_size || !has_mtime || !has_digest) return false;
    // The output is set only once the base is complete; the digest's length and characters are
    // left to valid_disk_base.
    out = std::move(base);
    return true;
}

bool read_tab(Json& v, StoredTab& tab) {
    bool has_path = false;
    // The walk has to finish before has_path is looked at, which the left-to-right order of &&
    // ensures. A tab with only a path is complete: the other fields keep their defaults.
    return each_member(v, [&](const std::string& key, Json& value) {
               if (key == "path") return has_path = take_text(value, tab.path);
               if (key == "draft") return take_opt_text(value, tab.draft);
               if (key == "base") return take_opt_base(value, tab.base);
               if (key == "conflict") {
                   // Unlike the draft and the base, null is refused here; leaving the key out is
                   // the way to get false.
                   if (!value.is_boolean()) return false;
                   tab.conflict = value.get<bool>();
               }
               return true;
           }) &&
           has_path;
}

bool read_session(Json& v, StoredSession& s) {
    // These three keys must be present. An empty history satisfies its flag, while a missing one
    // refuses the session; an empty root or name passes here and fails in the later check.
    bool has_root = false, has_name = false, has_history = false;
    return each_member(v, [&](const std::string& key, Json& value) {
               if (key == "projectRoot") return has_root = take_text(value, s.project_root);
               if (key == "name") return has_name = take_text(value, s.name);
               if (key == "cwd") return take_opt_text(value, s.cwd);
               if (key == "agent") return take_opt_text(value, s.agent);
               if (key == "agentSessionId") return take_opt_text(value, s.agent_session_id);
               if (key == "history") return has_history = take_text(value, s.history);
               if (key == "active") {
                   if (!value.is_boolean()) return false;
                   s.active = value.get<bool>();
               }
               return true;
           }) &&
           has_root && has_name && has_history;
}

// Each of the four values may be null or missing and then stays unset. The ranges of the two
// numbers are checked later.
bool read_layout(Json& v, StoredLayout& layout) {
    return each_member(v, [&](const std::string& key, Json& value) {
        if (key == "sidebarWidth") return take_opt_number(value, layout.sidebar_width);
        if (key == "termHeight") return take_opt_number(value, layout.term_height);
        if (key == "termVisible") return take_opt_bool(value, layout.term_visible);
        if (key == "editorCollapsed") return take_opt_bool(value, layout.editor_collapsed);
        return true;
    });
}

bool read_state(Json& v, StoredState& s) {
    // Five keys are required. The active project, the active tab and the layout have no flag, so a
    // payload without them is accepted.
    bool has_version = false, has_saved_at = false, has_projects = false, has_tabs = false,
         has_sessions = false;
    return each_member(v, [&](const std::string& key, Json& value) {
               if (key == "version") {
                   uint64_t n;
                   // The bound makes the narrowing below exact. Without it 4,294,967,297 would
                   // turn into 1 and pass the version check. Other versions, such as 2, are read
                   // here and refused by validate_stored_state.
                   if (!take_unsigned(value, std::numeric_limits<uint32_t>::max(), n)) return false;
                   s.version = static_cast<uint32_t>(n);
                   return has_version = true;
               }
               if (key == "savedAt")
                   return has_saved_at = take_unsigned(value, std::numeric_limits<uint64_t>::max(),
                                                       s.saved_at);
               // A project is a bare string, so take_text serves as the element reader; tabs and
               // sessions use their record readers in the same way.
               if (key == "projects") return has_projects = take_array(value, s.projects, take_text);
               if (key == "activeProject") return take_opt_text(value, s.active_project);
               if (key == "tabs") return has_tabs = take_array(value, s.tabs, read_tab);
               if (key == "activeTab") return take_opt_text(value, s.active_tab);
               if (key == "sessions") return has_sessions = take_array(value, s.sessions, read_session);
               // The layout may be left out, but a null layout is refused because each_member
               // wants an object.
               if (key == "layout") return read_layout(value, s.layout);
               return true;
           }) &&
           has_version && has_saved_at && has_projects && has_tabs && has_sessions;
}

}  // namespace

base::Result<StoredState> parse_session_payload(std::string_view text) {
    // Tested before any parsing, so an oversized text costs no tree and gets its own code. Exactly
    // 33,554,432 bytes still pass.
    if (text.size() > kMaxPayloadBytes) return base::error(kSessionTooLarge);
    // The reader skips a byte-order mark as its library does; a payload is plain JSON text.
    if (text.starts_with("\xEF\xBB\xBF")) return base::error(kInvalidSession);
    strict_json::Parsed parsed = strict_json::parse(text);
    if (!parsed.ok) return base::error(kInvalidSession);
    StoredState state;
    // A refusal part way leaves the state half filled; it is dropped here and only the error
    // leaves the function.
    if (!read_state(parsed.value, state)) return base::error(kInvalidSession);
    return state;
}

}  // namespace state
