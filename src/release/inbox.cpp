/*
 * Decodes, validates and re-encodes the stored list of changesets. Decoding checks only JSON shape
 * and types; the validators then check grammars, allowed values and the links between items.
 * read_plan_inbox runs the whole path from disk and reports the first broken rule in words, while
 * validate_stored_inbox applies the same rules to an inbox in memory and folds each failure into
 * one code. Validation has to come before the adjustment links are followed or an identity is
 * split at its '@', because the code that does so relies on the rules checked here.
 */
#include "release/inbox.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <set>

#include "base/os_error.h"
#include "release/contract_command.h"
#include "release/json_fields.h"
#include "release/notes.h"
#include "release/read_leaf.h"
#include "release/records.h"
#include "release/text.h"

namespace release {
namespace {

bool one_of(std::string_view v, std::initializer_list<std::string_view> values) {
    for (auto x : values)
        if (x == v) return true;
    return false;
}

bool valid_category(std::string_view v) {
    return one_of(v, {"added", "fixed", "changed", "removed", "security", "performance"});
}

// Used for proof commands as well as note text, so a command that looks like a secret makes its
// whole item invalid.
bool product_line(std::string_view text) {
    return !trim(text).empty() && !has_line_break_or_nul(text) && !looks_like_secret(text);
}

// Judges the path as text and never touches the disk. Only a whole ".." segment is refused:
// "a/../b" fails, while "a..b/c" passes.
bool safe_changed_path(std::string_view path) {
    if (trim(path).empty() || has_line_break_or_nul(path) || starts_with(path, "/")) return false;
    // Walks the segments between slashes. For "a/b" start goes 0, 2, then 4, which is past the
    // size of 3 and ends the loop.
    for (size_t start = 0; start <= path.size();) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (path.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

std::optional<StoredNotePart> read_note_part(const Json& v) {
    StoredNotePart p;
    if (!v.is_object() || !fields::string(v, "key", p.key) ||
        !fields::string(v, "category", p.category) ||
        !fields::string(v, "productDelta", p.product_delta))
        return std::nullopt;
    return p;
}

// Checks types only, and a partly filled item is dropped at the first failure. The proof,
// dependencies and changedPaths keys must be present but may hold empty arrays here; validate_item
// later refuses empty proof and paths.
std::optional<StoredItem> read_item(const Json& v) {
    StoredItem i;
    bool ok = v.is_object() && fields::string(v, "identity", i.identity) &&
              fields::string(v, "ticket", i.ticket) && fields::string(v, "commit", i.commit) &&
              fields::string(v, "category", i.category) && fields::string(v, "semver", i.semver) &&
              fields::string(v, "productDelta", i.product_delta) &&
              fields::list(v, "proof", i.proof, proof_from_json) &&
              fields::string_list(v, "dependencies", i.dependencies) &&
              fields::string_list(v, "changedPaths", i.changed_paths) &&
              fields::opt_string(v, "adjusts", i.adjusts) &&
              fields::opt_string(v, "noteSummary", i.note_summary) &&
              fields::list(v, "noteParts", i.note_parts, read_note_part, /*required=*/false) &&
              fields::string(v, "disposition", i.disposition);
    if (!ok) return std::nullopt;
    return i;
}

// The canonical order: the nine fields of the public form, then the inbox's own.
Json item_json(const StoredItem& i) {
    // public_item takes its argument by value, so this works on a copy and leaves the stored item
    // whole.
    Json j = to_json(public_item(i));
    if (i.adjusts) j["adjusts"] = *i.adjusts;
    if (i.note_summary) j["noteSummary"] = *i.note_summary;
    // An empty list leaves the key out, and read_item turns a missing key back into an empty list,
    // so a decode and encode round trip keeps the meaning.
    if (!i.note_parts.empty()) {
        Json parts = Json::array();
        for (const auto& p : i.note_parts)
            parts.push_back({{"key", p.key}, {"category", p.category}, {"productDelta", p.product_delta}});
        j["noteParts"] = std::move(parts);
    }
    j["disposition"] = i.disposition;
    return j;
}

bool valid_fingerprint(std::string_view f) {
    if (f.size() != 64) return false;
    for (char c : f)
        if (!is_hex_digit(c)) return false;
    return true;
}

}  // namespace

// Splits at the last dash. "A-B-1" gives "A-B" and "1" and fails, because the part before the dash
// allows only capitals and digits.
bool valid_ticket(std::string_view t) {
    size_t dash = t.rfind('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == t.size()) return false;
    for (char c : t.substr(0, dash))
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    for (char c : t.substr(dash + 1))
        if (c < '0' || c > '9') return false;
    return true;
}

// Splits at the first '@'. A ticket cannot contain one, so a second '@' falls into the commit part
// and is left to valid_commit.
bool valid_identity(std::string_view id) {
    size_t at = id.find('@');
    return at != std::string_view::npos && valid_ticket(id.substr(0, at)) &&
           valid_commit(id.substr(at + 1));
}

// The allowed characters leave out '#', which consolidated_notes puts between a group's root and
// this key to form a note identity.
bool valid_note_part_key(std::string_view k) {
    if (k.empty() || k.size() > 64 || k.front() < 'a' || k.front() > 'z') return false;
    for (char c : k)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    return true;
}

// Success says nothing about the values: a schemaVersion of 7 or an unknown category still
// decodes, so the result needs validating before use.
std::optional<StoredInbox> parse_stored_inbox(std::string_view bytes) {
    auto parsed = strict_json::parse(bytes);
    if (!parsed.ok || !parsed.value.is_object()) return std::nullopt;
    const Json& doc = parsed.value;
    StoredInbox inbox;
    if (!fields::unsigned_integer(doc, "schemaVersion", inbox.schema_version) ||
        !fields::string(doc, "projectFingerprint", inbox.project_fingerprint) ||
        !fields::list(doc, "items", inbox.items, read_item))
        return std::nullopt;
    return inbox;
}

// Keeps the items in the given order and checks nothing; invalid values would be written as they
// stand.
std::string encode_inbox(const StoredInbox& inbox) {
    Json items = Json::array();
    for (const auto& i : inbox.items) items.push_back(item_json(i));
    Json doc = Json::object();
    doc["schemaVersion"] = inbox.schema_version;
    doc["projectFingerprint"] = inbox.project_fingerprint;
    doc["items"] = std::move(items);
    return indented(doc) + "\n";
}

base::Status validate_item(const StoredItem& i) {
    // Ties the three fields together: ticket "ABC-1" with commit c must have the identity
    // "ABC-1@c". Later messages quote the identity, which by then is known to match the grammar.
    if (i.identity != i.ticket + "@" + i.commit || !valid_ticket(i.ticket) || !valid_commit(i.commit))
        return base::error("A release inbox item has no exact ticket and commit identity.");
    const std::string& id = i.identity;
    if (!valid_category(i.category) || !one_of(i.semver, {"patch", "minor", "major"}) ||
        !one_of(i.disposition, {"active", "deferred", "excluded"}) || !product_line(i.product_delta) ||
        (i.note_summary && !product_line(*i.note_summary)) || i.changed_paths.empty() || i.proof.empty())
        return base::error(id + " has an invalid release receipt.");
    // One proof with another result fails the item, even beside others that passed.
    for (const auto& p : i.proof)
        if (p.result != "passed" || !product_line(p.command))
            return base::error(id + " has no trustworthy validation proof.");
    for (const auto& p : i.changed_paths)
        if (!safe_changed_path(p)) return base::error(id + " has an unsafe changed path.");
    for (const auto& d : i.dependencies)
        if (!valid_identity(d)) return base::error(id + " has an invalid dependency identity.");
    for (const auto& d : i.dependencies)
        if (d == id) return base::error(id + " depends on itself.");
    // Only the grammar is checked here. Whether the target exists and is also a dependency needs
    // the full list, so validate_adjustment_graph does that.
    if (i.adjusts && !valid_identity(*i.adjusts))
        return base::error(id + " has an invalid adjustment identity.");
    if (i.note_parts.size() > 12) return base::error(id + " has too many product note parts.");
    std::set<std::string_view> keys;
    // A repeated key would give two notes of the group the same identity. The limit of 500 counts
    // bytes, so text outside ASCII reaches it with fewer characters.
    for (const auto& p : i.note_parts)
        if (!valid_note_part_key(p.key) || !keys.insert(p.key).second || !valid_category(p.category) ||
            !product_line(p.product_delta) || p.product_delta.size() > 500)
            return base::error(id + " has invalid product note parts.");
    return {};
}

// The index points into `items`, so that vector must outlive it and must not grow or be reassigned
// meanwhile.
ItemIndex index_items(const std::vector<StoredItem>& items) {
    ItemIndex index;
    for (const auto& i : items) index.insert_or_assign(i.identity, &i);  // a later duplicate wins
    return index;
}

base::Status validate_adjustment_graph(const std::vector<StoredItem>& items) {
    ItemIndex index = index_items(items);
    for (const auto& x : items) {
        if (!x.adjusts) continue;
        const std::string& target = *x.adjusts;
        bool listed = false;
        // The adjusted item must also be a declared dependency. That is what makes
        // dependency_order place it before the item that adjusts it.
        for (const auto& d : x.dependencies) listed = listed || d == target;
        if (target == x.identity || !listed)
            return base::error(x.identity + " has an invalid adjustment dependency.");
        if (!index.count(target)) return base::error(x.identity + " adjusts a missing changeset.");
        // Follows the links from x until they end or repeat. With A adjusting B and B adjusting A,
        // the set starts as {A}, takes B, then refuses A. A chain that leads into a cycle further
        // on is caught too, and the growing set guarantees an end.
        std::set<std::string> seen{x.identity};
        std::string current = target;
        for (;;) {
            if (!seen.insert(current).second)
                return base::error(x.identity + " belongs to an adjustment cycle.");
            auto it = index.find(current);
            // A missing item deeper in the chain only ends this walk; it is reported when the item
            // that names it has its own turn.
            if (it == index.end() || !it->second->adjusts) break;
            current = *it->second->adjusts;
        }
    }
    return {};
}

base::Status validate_stored_inbox(const StoredInbox& inbox) {
    auto invalid = base::error("invalid-inbox-state");
    if (inbox.schema_version != 1 || !valid_fingerprint(inbox.project_fingerprint)) return invalid;
    std::set<std::string_view> seen;
    for (const auto& i : inbox.items)
        if (!validate_item(i) || !seen.insert(i.identity).second) return invalid;
    // Runs after the duplicate check, so the index inside cannot hide one item behind another of
    // the same identity.
    if (!validate_adjustment_graph(inbox.items)) return invalid;
    return {};
}

// Needs a graph that passed validate_adjustment_graph, since the walk has no cycle check of its
// own. If C adjusts B and B adjusts A, the root of C is A; with A absent from the index it is B.
// An identity that is not indexed is its own root.
std::string adjustment_root(const std::string& identity, const ItemIndex& index) {
    std::string current = identity;
    for (;;) {
        auto it = index.find(current);
        if (it == index.end() || !it->second->adjusts || !index.count(*it->second->adjusts))
            return current;
        current = *it->second->adjusts;
    }
}

base::Result<std::vector<StoredItem>> read_plan_inbox(const GitContext& context) {
    std::string path = context.common_dir + "/" + std::string(kInboxRelative);
    struct stat st;
    // A project without an inbox is a normal case and yields an empty list, not an error.
    if (::stat(path.c_str(), &st) != 0) return std::vector<StoredItem>{};
    auto file = read_leaf_no_follow(path, kInboxLimit);
    if (!file) return base::error(file.error());
    if (file->state != LeafState::file)
        return base::error("The release inbox is not a safe regular file.");
    auto inbox = parse_stored_inbox(file->bytes);
    if (!inbox) return base::error("The release inbox is not valid JSON.");
    // Checked before the items so that another schema is reported as such and not as a fault of
    // some item.
    if (inbox->schema_version != 1 || !valid_fingerprint(inbox->project_fingerprint))
        return base::error("The release inbox has an unsupported schema or project fingerprint.");
    std::set<std::string_view> seen;
    for (const auto& i : inbox->items) {
        TRY_VOID(validate_item(i));
        if (!seen.insert(i.identity).second)
            return base::error("The release inbox contains a duplicate identity.");
    }
    TRY_VOID(validate_adjustment_graph(inbox->items));
    return std::move(inbox->items);
}

}  // namespace release
