// The records of a ship plan as they travel to the ship panel and into run records. Each
// encodes to JSON with its keys in a fixed order; absent values are null, empty lists [].
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/strict_json.h"

namespace release {

using Json = nlohmann::ordered_json;

struct ReleaseAttention {
    std::string code;     // kebab-case, e.g. "invalid-inbox-state"
    std::string message;  // an English sentence for the user
};

struct ReleaseProof {
    std::string command;
    std::string result;
};

struct ReleaseItem {
    std::string identity, ticket, commit, category, semver, product_delta;
    std::vector<ReleaseProof> proof;
    std::vector<std::string> dependencies;
    std::vector<std::string> changed_paths;
};

struct ReleaseNote {
    std::string identity;
    std::string action_identity;
    std::vector<std::string> member_identities, tickets, commits;
    std::string category, semver, product_delta;
    std::vector<ReleaseProof> proof;
    std::vector<std::string> dependencies;
    std::vector<std::string> changed_paths;
    // Kept for later, but its commit is already in the project's HEAD, from which the release is
    // made: it goes out all the same. Encoded only when true.
    bool deferred_in_project = false;
};

struct ReleaseStep {
    std::string title;
    std::string command;  // display form
    std::string effect;   // effect kind
    std::vector<std::string> targets;
};

struct ReleaseContractDetail {
    std::string path, branch, head;
    bool dirty = false;
    std::string current_tag;
    std::vector<ReleaseStep> steps;
    std::vector<std::string> rollback, resume, stop_conditions;
};

struct ReleaseReceipt {
    std::string version;
    std::string release_commit;
    uint64_t released_at = 0;  // milliseconds since the Unix epoch
    std::vector<ReleaseNote> notes;
};

struct ReleaseShipPlan {
    std::string root;
    bool visible = false;
    std::string status;  // "ready", "blocked", "empty", "stale" or "unsupported"
    std::string snapshot;
    std::string classification;  // "unsupported", "detected", "ambiguous" or "configured"
    std::optional<std::string> current_version, proposed_version, semver_impact;
    std::optional<ReleaseAttention> attention;
    std::vector<ReleaseItem> items;
    std::vector<ReleaseNote> notes;
    std::vector<ReleaseItem> deferred_items;
    std::vector<ReleaseNote> deferred_notes;
    uint64_t deferred_count = 0, excluded_count = 0;
    std::optional<ReleaseContractDetail> contract;
    std::optional<std::string> state_path;
    std::optional<ReleaseReceipt> last_release;
};

struct ReleaseShipSnapshot {
    std::string root;
    std::string snapshot;
};

Json to_json(const ReleaseAttention& v);
Json to_json(const ReleaseProof& v);
Json to_json(const ReleaseItem& v);
Json to_json(const ReleaseNote& v);
Json to_json(const ReleaseStep& v);
Json to_json(const ReleaseContractDetail& v);
Json to_json(const ReleaseReceipt& v);
Json to_json(const ReleaseShipPlan& v);
Json to_json(const ReleaseShipSnapshot& v);

// Compact text (no white space between tokens) and the indented form (two spaces per level).
std::string compact(const Json& value);
std::string indented(const Json& value);

// Reads a note (and its proofs) back from a run record: repeated keys refused by the reader,
// unknown keys skipped, `actionIdentity` may be absent. None when the value breaks the rules.
std::optional<ReleaseNote> note_from_json(const Json& value);
std::optional<ReleaseProof> proof_from_json(const Json& value);

}  // namespace release
