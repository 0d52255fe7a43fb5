// Ancestry questions about queued changes answered from one walk of the history after the
// current release, instead of one git process per question. The walk holds every commit
// reachable from the given ones but not from the release tag, with its parents; a question it
// cannot settle exactly from that (a commit older than the tag asked about another such commit,
// a name git could not resolve) is answered "unknown", and the caller asks git itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace release {

class AncestryGraph {
public:
    // Resolves `tag` and `names` (commit ids or revisions without white space) and walks from
    // them down to the tag; none when the tag names no commit or git fails.
    static std::optional<AncestryGraph> load(const std::string& root, const std::string& tag,
                                             const std::vector<std::string>& names);

    // `git merge-base --is-ancestor ancestor descendant`, or none when the walk cannot tell.
    std::optional<bool> is_ancestor(std::string_view ancestor, std::string_view descendant) const;

    // `git rev-list --first-parent --merges base..commit` (full lower-case ids, in its order),
    // or none when the walk cannot tell.
    std::optional<std::vector<std::string>> first_parent_merges(std::string_view base,
                                                                std::string_view commit) const;

private:
    const std::string* id_of(std::string_view name) const;
    bool walked(const std::string& id) const { return m_parents.count(id) > 0; }
    bool reaches(const std::string& from, const std::string& target) const;
    bool descends_from_tag(const std::string& id) const;

    std::string m_tag;                                                  // the tag's commit
    std::unordered_map<std::string, std::string> m_ids;                 // name as given -> commit
    std::unordered_map<std::string, std::vector<std::string>> m_parents;  // the walked commits
    std::unordered_set<std::string> m_behind_tag;  // named commits the walk excluded: in the tag's history
};

}  // namespace release
