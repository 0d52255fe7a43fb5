/*
 * Brings a pending plan into a loaded session: the plan is read and parsed, its entries are
 * applied to the records in memory, and a changed state is written and verified before the plan is
 * renamed. The entry steps share one changed flag, which decides whether the session file is
 * written at all. Writing comes before renaming, so a stop between the two leaves the plan
 * pending; the next load finds its entries already in place, counts them as no change and goes on
 * to the rename.
 */
#include "state/recovery.h"

#include <sys/stat.h>

#include <algorithm>
#include <limits>

#include "base/os_error.h"
#include "base/strict_json.h"
#include "secure_fs/secure_fs.h"

namespace state {
namespace {

using Json = strict_json::Json;

// These codes carry no prefix. apply_pending_agent_recovery puts one before the codes that come
// from applying a plan, while a plan that fails to parse keeps the bare code.
constexpr const char* kInvalidPlan = "invalid-agent-recovery";
constexpr const char* kAmbiguous = "ambiguous-agent-recovery";
constexpr const char* kConflicting = "conflicting-agent-recovery";

// The plan's fields by name; other keys are skipped. False refuses the plan.
class Fields {
public:
    // Keeps a reference, so the parsed tree must outlive this object. The text readers move
    // strings out of the tree, which means a key is good for one read.
    explicit Fields(Json& object) : m_object(object) {}

    bool text(const char* key, std::string& out) {
        Json* v = find(key);
        if (!v || !v->is_string()) return false;
        out = std::move(v->get_ref<std::string&>());
        return true;
    }
    bool opt_text(const char* key, std::optional<std::string>& out) {
        Json* v = find(key);
        if (!v || v->is_null()) return true;
        if (!v->is_string()) return false;
        out = std::move(v->get_ref<std::string&>());
        return true;
    }
    // A missing list is empty; null is refused.
    Json* list(const char* key, bool& ok) {
        Json* v = find(key);
        ok = !v || v->is_array();
        return v;
    }
    // The pointer leads into the tree itself; a missing key gives null, a key with a JSON null
    // gives a pointer to that null.
    Json* find(const char* key) {
        auto it = m_object.find(key);
        return it == m_object.end() ? nullptr : &*it;
    }

private:
    Json& m_object;
};

bool read_assignment(Json& v, AgentRecoveryAssignment& a) {
    if (!v.is_object()) return false;
    Fields f(v);
    return f.text("projectRoot", a.project_root) && f.text("name", a.name) &&
           f.text("agent", a.agent) && f.text("agentSessionId", a.agent_session_id);
}

bool read_addition(Json& v, AgentRecoveryAddition& a) {
    if (!v.is_object()) return false;
    Fields f(v);
    return f.text("projectRoot", a.project_root) && f.text("name", a.name) &&
           f.opt_text("cwd", a.cwd) && f.text("agent", a.agent) &&
           f.text("agentSessionId", a.agent_session_id);
}

template <class T, class ReadOne>
bool read_list(Fields& f, const char* key, std::vector<T>& out, ReadOne read_one) {
    bool ok;
    Json* v = f.list(key, ok);
    // One return for two cases: a value of the wrong type answers false, a missing list answers
    // true and leaves the output empty.
    if (!ok || !v) return ok;
    for (Json& item : *v) {
        T entry;
        if (!read_one(item, entry)) return false;
        out.push_back(std::move(entry));
    }
    return true;
}

bool agent_fields_valid(std::string_view name, std::string_view agent, std::string_view id) {
    return valid_session_name(name) && valid_agent(agent) && valid_agent_session_id(id);
}

base::Status assign(const AgentRecoveryAssignment& a, StoredState& state, bool& changed) {
    if (!valid_path(a.project_root) || !agent_fields_valid(a.name, a.agent, a.agent_session_id))
        return base::error(kInvalidPlan);
    StoredSession* match = nullptr;
    size_t matches = 0;
    // The scan does not stop at the first match, because a project may hold two sessions of the
    // same name. No match and several matches are both answered as ambiguous, since neither tells
    // which session is meant.
    for (StoredSession& s : state.sessions) {
        if (s.project_root == a.project_root && s.name == a.name) {
            match = &s;
            ++matches;
        }
    }
    if (matches != 1) return base::error(kAmbiguous);
    if (match->agent) {
        // Finding the same pair already there is a success without a change, which lets a plan be
        // applied again. A session with the same agent but no id differs from the plan and is a
        // conflict: an existing agent is not completed or overwritten.
        if (*match->agent == a.agent && match->agent_session_id == a.agent_session_id) return {};
        return base::error(kConflicting);
    }
    // The strict check refuses an id without an agent; this line covers a state that has not been
    // through that check.
    if (match->agent_session_id) return base::error(kConflicting);
    match->agent = a.agent;
    match->agent_session_id = a.agent_session_id;
    changed = true;
    return {};
}

base::Status add(const AgentRecoveryAddition& a, StoredState& state, bool& changed) {
    bool known_project = std::find(state.projects.begin(), state.projects.end(), a.project_root) !=
                         state.projects.end();
    if (!valid_path(a.project_root) || !known_project || (a.cwd && !valid_path(*a.cwd)) ||
        !agent_fields_valid(a.name, a.agent, a.agent_session_id))
        return base::error(kInvalidPlan);
    // Looked for before the limit and the name, so a repeated plan succeeds even when the state
    // already holds 64 sessions. The pair counts in whichever project it is found, and the name
    // and folder are not compared.
    for (const StoredSession& s : state.sessions)
        if (s.agent == a.agent && s.agent_session_id == a.agent_session_id) return {};
    if (state.sessions.size() >= kMaxSessions) return base::error(kConflicting);
    // A second session of the same name in the project would make later assignments to that name
    // ambiguous.
    for (const StoredSession& s : state.sessions)
        if (s.project_root == a.project_root && s.name == a.name) return base::error(kConflicting);
    state.sessions.push_back(StoredSession{.project_root = a.project_root,
                                           .name = a.name,
                                           .cwd = a.cwd,
                                           .agent = a.agent,
                                           .agent_session_id = a.agent_session_id,
                                           .history = {},
                                           .active = false});
    changed = true;
    return {};
}

// The archive step: the plan renamed, in its canonical folder, to the applied file's name.
base::Status archive_plan(const StatePaths& paths) {
    const std::string prefix = "session-agent-recovery-audit-failed:";
    auto pending = secure_fs::split_path(paths.pending);
    if (!pending) return base::error(prefix + pending.error());
    auto applied = secure_fs::split_path(paths.applied);
    if (!applied) return base::error(prefix + applied.error());
    // Only the parent folder is resolved, not the plan's own name. Both names are then joined to
    // this one folder, so the rename stays inside it; of the applied path only the last part is
    // used.
    auto folder = secure_fs::canonical_existing(pending->parent, std::nullopt);
    if (!folder) return base::error(prefix + folder.error());
    // The root folder already ends in a slash and gets no second one.
    std::string dir = folder->ends_with('/') ? *folder : *folder + "/";
    secure_fs::IoStatus renamed = secure_fs::rename_no_symlinks(dir + pending->leaf, dir + applied->leaf);
    if (!renamed) return base::error(prefix + renamed.error().text);
    return {};
}

}  // namespace

base::Result<AgentRecoveryPlan> parse_agent_recovery_plan(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) return base::error(kInvalidPlan);
    strict_json::Parsed parsed = strict_json::parse(text);
    if (!parsed.ok || !parsed.value.is_object()) return base::error(kInvalidPlan);
    Fields f(parsed.value);
    AgentRecoveryPlan plan;
    Json* version = f.find("version");
    // The range test keeps the narrowing below exact. A version other than 1 is still a
    // well-formed plan here and is refused when it is applied.
    if (!version || !version->is_number_unsigned() ||
        version->get<uint64_t>() > std::numeric_limits<uint32_t>::max())
        return base::error(kInvalidPlan);
    plan.version = static_cast<uint32_t>(version->get<uint64_t>());
    if (!read_list(f, "assignments", plan.assignments, read_assignment) ||
        !read_list(f, "additions", plan.additions, read_addition))
        return base::error(kInvalidPlan);
    return plan;
}

base::Result<bool> apply_agent_recovery_plan(const AgentRecoveryPlan& plan, StoredState& state) {
    // The limit is on both lists together: 40 assignments and 25 additions make 65 and are
    // refused. A plan with no entries passes.
    if (plan.version != 1 || plan.assignments.size() + plan.additions.size() > kMaxRecoveryEntries)
        return base::error(kInvalidPlan);
    bool changed = false;
    // Assignments run first, so they can name only sessions that were stored before the plan.
    // Additions see their results: one that repeats a pair just assigned adds nothing.
    for (const AgentRecoveryAssignment& a : plan.assignments) TRY_VOID(assign(a, state, changed));
    for (const AgentRecoveryAddition& a : plan.additions) TRY_VOID(add(a, state, changed));
    // Checked even when nothing changed: the plan must leave a state the store accepts.
    TRY_VOID(validate_stored_state(state, Check::strict));
    return changed;
}

base::Result<MigratedState> apply_pending_agent_recovery(const StatePaths& paths, MigratedState loaded) {
    struct stat st;
    // lstat does not follow a final link, so a link to nothing still counts as a pending plan and
    // goes on to the read. Only a missing name means there is nothing to do.
    if (::lstat(paths.pending.c_str(), &st) != 0) {
        if (errno == ENOENT) return loaded;
        return base::os_error();
    }
    TRY(std::string bytes, secure_fs::read_private_limited(paths.pending, kMaxRecoveryBytes));
    TRY(AgentRecoveryPlan plan, parse_agent_recovery_plan(bytes));

    // A refused plan drops the partly changed state with the error; nothing was written.
    auto applied = apply_agent_recovery_plan(plan, loaded.state);
    if (!applied) return base::error("session-agent-recovery-failed:" + applied.error());
    // A plan that changed nothing skips the write but is still archived below, so it does not come
    // up again at the next load.
    if (*applied) {
        auto text = canonical_text(loaded.state);
        if (!text) return base::error("session-agent-recovery-failed:" + text.error());
        TRY_VOID(secure_fs::atomic_write_private(paths.current, *text));
        // Reads the written file back and compares its checkpoint with that of the text. On a
        // mismatch the plan is not archived and stays pending.
        TRY_VOID(verify_session_checkpoint_path(paths.current, session_checkpoint(*text)));
        // The text is replaced only after a write. Otherwise it stays as the caller passed it,
        // which may be empty when only the records were loaded.
        loaded.text = std::move(*text);
    }
    TRY_VOID(archive_plan(paths));
    return loaded;
}

}  // namespace state
