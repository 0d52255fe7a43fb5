#include "release/ancestry.h"

#include "release/git.h"
#include "release/text.h"

namespace release {
namespace {

// A name that cat-file's and rev-list's line-based input can carry as one request.
bool one_request(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name)
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F) return false;
    return true;
}

std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    while (!line.empty()) {
        size_t space = line.find(' ');
        if (space != 0) out.push_back(line.substr(0, space));
        if (space == std::string_view::npos) break;
        line.remove_prefix(space + 1);
    }
    return out;
}

}  // namespace

std::optional<AncestryGraph> AncestryGraph::load(const std::string& root, const std::string& tag,
                                                 const std::vector<std::string>& names) {
    if (!one_request(tag)) return std::nullopt;
    std::vector<std::string> asked{tag};
    for (const auto& n : names)
        if (one_request(n) && n != tag) asked.push_back(n);
    std::string input;
    for (const auto& n : asked) input += n + "^{commit}\n";
    auto resolved = git_run(root, {"cat-file", "--batch-check=%(objectname) %(objecttype)"}, input);
    if (!resolved) return std::nullopt;
    auto lines = split_lines(*resolved);
    if (lines.size() != asked.size()) return std::nullopt;

    AncestryGraph g;
    for (size_t i = 0; i < asked.size(); ++i) {
        auto w = words(lines[i]);
        // "<id> commit", or "<name>^{commit} missing" (or "ambiguous") for what is no commit.
        if (w.size() == 2 && w[1] == "commit" && valid_commit(w[0])) g.m_ids.emplace(asked[i], std::string(w[0]));
    }
    auto tag_id = g.m_ids.find(tag);
    if (tag_id == g.m_ids.end()) return std::nullopt;
    g.m_tag = tag_id->second;

    std::string revs = "^" + g.m_tag + "\n";
    std::unordered_set<std::string> tips;
    for (const auto& [name, id] : g.m_ids)
        if (id != g.m_tag && tips.insert(id).second) revs += id + "\n";
    auto walk = git_run(root, {"rev-list", "--parents", "--stdin"}, revs);
    if (!walk) return std::nullopt;
    for (auto line : split_lines(*walk)) {
        auto w = words(line);
        if (w.empty() || !valid_commit(w[0])) return std::nullopt;
        std::vector<std::string> parents(w.begin() + 1, w.end());
        g.m_parents.emplace(std::string(w[0]), std::move(parents));
    }
    // A commit asked for that the walk left out lies in the tag's history.
    for (const auto& id : tips)
        if (!g.walked(id)) g.m_behind_tag.insert(id);
    return g;
}

const std::string* AncestryGraph::id_of(std::string_view name) const {
    std::string key(name);
    if (auto it = m_ids.find(key); it != m_ids.end()) return &it->second;
    // The walk's own ids (a merge it listed) name themselves.
    if (auto it = m_parents.find(key); it != m_parents.end()) return &it->first;
    return nullptr;
}

// Whether `target` is reached from `from` through walked commits. A path between two walked
// commits never leaves the walk: every commit on it descends from the target, so none of them is
// in the tag's history.
bool AncestryGraph::reaches(const std::string& from, const std::string& target) const {
    std::vector<const std::string*> stack{&from};
    std::unordered_set<std::string_view> seen{from};
    while (!stack.empty()) {
        const std::string* at = stack.back();
        stack.pop_back();
        if (*at == target) return true;
        auto it = m_parents.find(*at);
        if (it == m_parents.end()) continue;
        for (const auto& p : it->second)
            if (seen.insert(p).second) stack.push_back(&p);
    }
    return false;
}

// Whether the tag's commit is an ancestor of the walked commit `id`: some walked commit reached
// from it has the tag's commit as a parent.
bool AncestryGraph::descends_from_tag(const std::string& id) const {
    std::vector<const std::string*> stack{&id};
    std::unordered_set<std::string_view> seen{id};
    while (!stack.empty()) {
        auto it = m_parents.find(*stack.back());
        stack.pop_back();
        if (it == m_parents.end()) continue;
        for (const auto& p : it->second) {
            if (p == m_tag) return true;
            if (seen.insert(p).second) stack.push_back(&p);
        }
    }
    return false;
}

std::optional<bool> AncestryGraph::is_ancestor(std::string_view ancestor, std::string_view descendant) const {
    const std::string* a = id_of(ancestor);
    const std::string* d = id_of(descendant);
    if (!a || !d) return std::nullopt;
    if (*a == *d) return true;
    if (walked(*d)) {
        if (walked(*a)) return reaches(*d, *a);
        if (*a == m_tag) return descends_from_tag(*d);
        if (m_behind_tag.count(*a) && descends_from_tag(*d)) return true;
        return std::nullopt;
    }
    // A walked commit is in no ancestor of the tag; the tag's history holds both of the others.
    if (*d == m_tag) {
        if (walked(*a)) return false;
        if (m_behind_tag.count(*a)) return true;
        return std::nullopt;
    }
    if (m_behind_tag.count(*d) && (walked(*a) || *a == m_tag)) return false;
    return std::nullopt;
}

std::optional<std::vector<std::string>> AncestryGraph::first_parent_merges(std::string_view base,
                                                                           std::string_view commit) const {
    const std::string* b = id_of(base);
    const std::string* c = id_of(commit);
    if (!b || !c || !walked(*c)) return std::nullopt;
    const bool at_tag = *b == m_tag;
    // A base after the tag has the tag's whole history among its ancestors.
    if (!at_tag && !(walked(*b) && descends_from_tag(*b))) return std::nullopt;
    std::vector<std::string> merges;
    const std::string* x = c;
    // The first-parent chain is listed until its first commit in the base's history; a commit
    // the walk left out is in the tag's history, so in the base's.
    while (walked(*x) && (at_tag || !reaches(*b, *x))) {
        const auto& parents = m_parents.at(*x);
        if (parents.size() >= 2) merges.push_back(*x);
        if (parents.empty()) break;
        x = &parents.front();
    }
    return merges;
}

}  // namespace release
