/*
 * Turns the release records into ordered JSON and reads notes and proofs back. The encoders nest:
 * a plan encodes its items, notes, contract and last release through their own overloads, with
 * small helpers for lists and optional values. The resulting value becomes text through one of the
 * two dump functions. In the other direction a note is rebuilt field by field, its proofs by their
 * own reader, and one broken field refuses the whole note. Nothing here keeps state between calls.
 */
#include "release/records.h"

#include "release/json_fields.h"

namespace release {
namespace {

// Starts from an explicit array because a default Json is null, so an empty vector would otherwise
// be written as null instead of []. The element type picks the to_json overload.
template <class T>
Json list_json(const std::vector<T>& values) {
    Json out = Json::array();
    for (const auto& v : values) out.push_back(to_json(v));
    return out;
}

Json texts(const std::vector<std::string>& values) {
    Json out = Json::array();
    for (const auto& v : values) out.push_back(v);
    return out;
}

// Both branches are spelled as Json so that the conditional has one type; an empty string stays ""
// and only a missing value becomes null.
Json opt_text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

template <class T>
Json opt_record(const std::optional<T>& v) {
    return v ? to_json(*v) : Json(nullptr);
}

// The six fields that an item and a note both end with, in the same order.
void put_change(Json& j, const std::string& category, const std::string& semver, const std::string& delta,
                const std::vector<ReleaseProof>& proof, const std::vector<std::string>& dependencies,
                const std::vector<std::string>& changed_paths) {
    // The order of these assignments is the order of the keys in the output, so moving a line
    // changes the encoded text.
    j["category"] = category;
    j["semver"] = semver;
    j["productDelta"] = delta;
    j["proof"] = list_json(proof);
    j["dependencies"] = texts(dependencies);
    j["changedPaths"] = texts(changed_paths);
}

}  // namespace

// A braced list whose elements are all pairs starting with a string becomes an object, not an
// array of arrays.
Json to_json(const ReleaseAttention& v) { return {{"code", v.code}, {"message", v.message}}; }

Json to_json(const ReleaseProof& v) { return {{"command", v.command}, {"result", v.result}}; }

// The keys of the item itself come first and the shared change fields last, since the ordered JSON
// type keeps insertion order.
Json to_json(const ReleaseItem& v) {
    Json j = Json::object();
    j["identity"] = v.identity;
    j["ticket"] = v.ticket;
    j["commit"] = v.commit;
    put_change(j, v.category, v.semver, v.product_delta, v.proof, v.dependencies, v.changed_paths);
    return j;
}

Json to_json(const ReleaseNote& v) {
    Json j = Json::object();
    j["identity"] = v.identity;
    j["actionIdentity"] = v.action_identity;
    j["memberIdentities"] = texts(v.member_identities);
    j["tickets"] = texts(v.tickets);
    j["commits"] = texts(v.commits);
    put_change(j, v.category, v.semver, v.product_delta, v.proof, v.dependencies, v.changed_paths);
    // Leaving the key out when false is matched by the reader, which keeps the default false when
    // the key is absent.
    if (v.deferred_in_project) j["deferredInProject"] = true;
    return j;
}

Json to_json(const ReleaseStep& v) {
    Json j = Json::object();
    j["title"] = v.title;
    j["command"] = v.command;
    j["effect"] = v.effect;
    j["targets"] = texts(v.targets);
    return j;
}

Json to_json(const ReleaseContractDetail& v) {
    Json j = Json::object();
    j["path"] = v.path;
    j["branch"] = v.branch;
    j["head"] = v.head;
    j["dirty"] = v.dirty;
    j["currentTag"] = v.current_tag;
    j["steps"] = list_json(v.steps);
    j["rollback"] = texts(v.rollback);
    j["resume"] = texts(v.resume);
    j["stopConditions"] = texts(v.stop_conditions);
    return j;
}

Json to_json(const ReleaseReceipt& v) {
    Json j = Json::object();
    j["version"] = v.version;
    j["releaseCommit"] = v.release_commit;
    j["releasedAt"] = v.released_at;
    j["notes"] = list_json(v.notes);
    return j;
}

// Missing optional values still get their key, with null, so the set of keys is the same for each
// plan whatever its status. The two counts are copied from the record as they are, not derived
// from the lists beside them.
Json to_json(const ReleaseShipPlan& v) {
    Json j = Json::object();
    j["root"] = v.root;
    j["visible"] = v.visible;
    j["status"] = v.status;
    j["snapshot"] = v.snapshot;
    j["classification"] = v.classification;
    j["currentVersion"] = opt_text(v.current_version);
    j["proposedVersion"] = opt_text(v.proposed_version);
    j["semverImpact"] = opt_text(v.semver_impact);
    j["attention"] = opt_record(v.attention);
    j["items"] = list_json(v.items);
    j["notes"] = list_json(v.notes);
    j["deferredItems"] = list_json(v.deferred_items);
    j["deferredNotes"] = list_json(v.deferred_notes);
    j["deferredCount"] = v.deferred_count;
    j["excludedCount"] = v.excluded_count;
    j["contract"] = opt_record(v.contract);
    j["statePath"] = opt_text(v.state_path);
    j["lastRelease"] = opt_record(v.last_release);
    return j;
}

Json to_json(const ReleaseShipSnapshot& v) { return {{"root", v.root}, {"snapshot", v.snapshot}}; }

// Texts are UTF-8 by construction; replacing keeps a stray invalid byte from failing a write.
std::string compact(const Json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string indented(const Json& value) {
    return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The object test comes first so that the field readers are handed objects only. A proof that
// fails halfway is dropped, never returned partly filled.
std::optional<ReleaseProof> proof_from_json(const Json& value) {
    ReleaseProof p;
    if (!value.is_object() || !fields::string(value, "command", p.command) ||
        !fields::string(value, "result", p.result))
        return std::nullopt;
    return p;
}

std::optional<ReleaseNote> note_from_json(const Json& value) {
    ReleaseNote n;
    std::optional<std::string> action;
    // The chain stops at the first field that fails, leaving the later ones unread; the partly
    // filled note is then discarded. Proofs are converted through proof_from_json.
    bool ok = value.is_object() && fields::string(value, "identity", n.identity) &&
              fields::opt_string(value, "actionIdentity", action, /*null_ok=*/false) &&
              fields::string_list(value, "memberIdentities", n.member_identities) &&
              fields::string_list(value, "tickets", n.tickets) &&
              fields::string_list(value, "commits", n.commits) &&
              fields::string(value, "category", n.category) &&
              fields::string(value, "semver", n.semver) &&
              fields::string(value, "productDelta", n.product_delta) &&
              fields::list(value, "proof", n.proof, proof_from_json) &&
              fields::string_list(value, "dependencies", n.dependencies) &&
              fields::string_list(value, "changedPaths", n.changed_paths);
    if (!ok) return std::nullopt;
    // Written only when true; a value that is not a boolean breaks the rules like any other.
    if (const Json* v = member(value, "deferredInProject")) {
        // A stored 1 or "true" therefore refuses the whole note. A stored false is accepted,
        // though encoding the note again omits the key.
        if (!v->is_boolean()) return std::nullopt;
        n.deferred_in_project = v->get<bool>();
    }
    // An absent action identity becomes an empty string, so a note read without the key is written
    // back with "actionIdentity":"" and does not encode to the same text.
    n.action_identity = action.value_or("");
    return n;
}

}  // namespace release
