/*
 * Turns stored changesets into release notes. Items are grouped by adjustment root, each group is
 * merged into one base note, and a group with note parts yields a copy of that base for each part.
 * Input order matters: commits and tickets are listed in it, and the last member that has a
 * summary or parts supplies the wording, so callers order the items first.
 */
#include "release/notes.h"

#include <map>
#include <set>
#include <unordered_set>

namespace release {
namespace {

// Any other text ranks as patch; validate_item lets no fourth value through.
int impact_rank(const std::string& semver) {
    if (semver == "major") return 2;
    if (semver == "minor") return 1;
    return 0;
}

// `members` must not be empty, because back() is read when no member has a summary.
// consolidated_notes creates a group only together with its first item.
ReleaseNote base_note(const std::string& root, const std::vector<const StoredItem*>& members) {
    ReleaseNote note;
    note.identity = root;
    note.action_identity = root;
    std::set<std::string> member_ids, dependencies, paths;
    std::unordered_set<std::string> tickets, commands;
    const StoredItem* summary = nullptr;
    int rank = 0;
    for (const StoredItem* m : members) {
        note.member_identities.push_back(m->identity);
        member_ids.insert(m->identity);
        if (tickets.insert(m->ticket).second) note.tickets.push_back(m->ticket);
        note.commits.push_back(m->commit);
        rank = std::max(rank, impact_rank(m->semver));
        // The last summary wins, so a later adjustment rewords the earlier change.
        if (m->note_summary) summary = m;
        for (const auto& p : m->proof)
            if (commands.insert(p.command).second) note.proof.push_back(p);
        paths.insert(m->changed_paths.begin(), m->changed_paths.end());
    }
    // Needs a second pass: a dependency may name a member further down the list, and links inside
    // the group must not show as dependencies of the note.
    for (const StoredItem* m : members)
        for (const auto& d : m->dependencies)
            if (!member_ids.count(d)) dependencies.insert(d);
    if (!summary) summary = members.back();
    note.category = summary->category;
    // The impact is the largest in the group, whichever member supplies the text: a patch that
    // adjusts a minor change still gives "minor".
    note.semver = rank == 2 ? "major" : rank == 1 ? "minor" : "patch";
    note.product_delta = summary->note_summary.value_or(summary->product_delta);
    note.dependencies.assign(dependencies.begin(), dependencies.end());
    note.changed_paths.assign(paths.begin(), paths.end());
    return note;
}

}  // namespace

// Drops the adjustment, summary, parts and disposition. The initializers are positional and must
// follow the field order of ReleaseItem.
ReleaseItem public_item(StoredItem item) {
    return ReleaseItem{std::move(item.identity), std::move(item.ticket),       std::move(item.commit),
                       std::move(item.category), std::move(item.semver),       std::move(item.product_delta),
                       std::move(item.proof),    std::move(item.dependencies), std::move(item.changed_paths)};
}

std::vector<ReleaseNote> consolidated_notes(const std::vector<StoredItem>& items) {
    ItemIndex index = index_items(items);
    std::vector<std::string> roots;
    std::map<std::string, std::vector<const StoredItem*>> groups;
    for (const auto& item : items) {
        // If the adjusted item is not in `items`, for example because it was already released, the
        // adjusting item becomes its own root.
        std::string root = adjustment_root(item.identity, index);
        auto [it, fresh] = groups.try_emplace(root);
        // The map sorts by key, so this list keeps the order of first appearance.
        if (fresh) roots.push_back(root);
        it->second.push_back(&item);
    }
    std::vector<ReleaseNote> notes;
    for (const auto& root : roots) {
        const auto& members = groups[root];
        ReleaseNote base = base_note(root, members);
        const StoredItem* parts = nullptr;
        // The last member with parts replaces any earlier set; parts are not merged across
        // members.
        for (const StoredItem* m : members)
            if (!m->note_parts.empty()) parts = m;
        if (!parts) {
            notes.push_back(std::move(base));
            continue;
        }
        for (const auto& part : parts->note_parts) {
            // Only identity, category and text differ between parts. action_identity stays the
            // root, so it is shared by the whole group.
            ReleaseNote note = base;
            note.identity = root + "#" + part.key;
            note.category = part.category;
            note.product_delta = part.product_delta;
            notes.push_back(std::move(note));
        }
    }
    return notes;
}

}  // namespace release
