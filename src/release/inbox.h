// The release inbox: one JSON file of changesets waiting for the next release, in the common git
// directory, written by outside tools. Read strictly: a listed key missing, repeated or of
// another type makes the whole file unreadable; unlisted keys are ignored.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "release/git.h"
#include "release/records.h"

namespace release {

inline constexpr uint64_t kInboxLimit = 1048576;  // 1 MiB
inline constexpr std::string_view kInboxRelative = "kivo/release-inbox-v1.json";

// A validation proof as the inbox stores it: the same two fields as the plan's record.
using StoredProof = ReleaseProof;

struct StoredNotePart {
    std::string key, category, product_delta;
};

struct StoredItem {
    std::string identity, ticket, commit, category, semver, product_delta;
    std::vector<StoredProof> proof;
    std::vector<std::string> dependencies;
    std::vector<std::string> changed_paths;
    std::optional<std::string> adjusts;
    std::optional<std::string> note_summary;
    std::vector<StoredNotePart> note_parts;
    std::string disposition;  // "active", "deferred" or "excluded"
};

struct StoredInbox {
    uint64_t schema_version = 0;
    std::string project_fingerprint;
    std::vector<StoredItem> items;
};

// Grammars: a ticket "ABC-123", an identity "<ticket>@<commit>", a note-part key.
bool valid_ticket(std::string_view text);
bool valid_identity(std::string_view text);
bool valid_note_part_key(std::string_view text);

// Decodes the file's bytes by the reading rules; none when they are broken.
std::optional<StoredInbox> parse_stored_inbox(std::string_view bytes);

// The canonical indented form that a disposition change writes, with its final line feed.
std::string encode_inbox(const StoredInbox& inbox);

// The message of the first rule the item breaks.
base::Status validate_item(const StoredItem& item);
base::Status validate_adjustment_graph(const std::vector<StoredItem>& items);
// Every rule of a rewrite at once; the single code "invalid-inbox-state".
base::Status validate_stored_inbox(const StoredInbox& inbox);

using ItemIndex = std::map<std::string, const StoredItem*, std::less<>>;
ItemIndex index_items(const std::vector<StoredItem>& items);

// The root of an identity's adjustment group: `adjusts` links followed while they name an item.
std::string adjustment_root(const std::string& identity, const ItemIndex& index);

// The validated items in file order (empty when there is no inbox), or one message.
base::Result<std::vector<StoredItem>> read_plan_inbox(const GitContext& context);

}  // namespace release
