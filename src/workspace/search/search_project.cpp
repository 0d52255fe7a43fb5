/*
 * Screens the query, resolves the root and caps the limit in `search_in_files`, then searches the
 * root and, with what is left of the limit, its context folder. Each folder goes to ripgrep first
 * and to the built-in search when that gives no answer. Hits carry canonical paths until the end,
 * when they are renamed under the root as given.
 */
#include <sys/stat.h>

#include <algorithm>

#include "base/utf8.h"
#include "secure_fs/secure_fs.h"
#include "workspace/search/search.h"
#include "workspace/walk/tree_walk.h"

namespace workspace {
namespace {

std::vector<SearchHit> search_folder(const std::string& folder, const std::string& query,
                                     size_t max, bool include_hidden, size_t* unreadable) {
    // An empty list from ripgrep is an answer and final; only nullopt leads to the built-in
    // search.
    if (auto hits = ripgrep_search(folder, query, max, include_hidden)) return std::move(*hits);
    return naive_search(folder, query, max, unreadable);
}

}  // namespace

nlohmann::ordered_json to_json(const SearchHit& hit) {
    return {{"path", hit.path}, {"line", hit.line}, {"text", hit.text}};
}

// Trimming first keeps indentation from using up the 200 characters.
std::string hit_text(std::string_view line) {
    return std::string(base::first_chars(base::trim_start(line), kHitTextChars));
}

std::vector<SearchHit> search_project(const std::string& root, const std::string& query, size_t max,
                                      size_t* unreadable) {
    std::vector<SearchHit> hits = search_folder(root, query, max, false, unreadable);
    // Returning here also keeps `max - hits.size()` below from wrapping around.
    if (hits.size() >= max) return hits;
    if (auto context = context_folder(root)) {
        // The context folder is hidden by name and usually ignored by git: search it whole.
        auto more = search_folder(*context, query, max - hits.size(), true, unreadable);
        hits.insert(hits.end(), std::make_move_iterator(more.begin()),
                    std::make_move_iterator(more.end()));
    }
    return hits;
}

SearchAnswer search_in_files(const std::string& root, const std::string& query, uint64_t max) {
    // Tested before the length, so 5000 spaces give an empty list, not an error.
    if (base::trim(base::lossy_utf8(query)).empty()) return {};
    if (query.size() > kMaxQueryBytes) return {"query-too-long", {}};
    auto canonical = secure_fs::canonical_existing(root, std::nullopt);
    if (!canonical) return {};
    struct stat st;
    if (::stat(canonical->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
    // Capped while still 64 bits wide: 1000 becomes 300.
    size_t limit = static_cast<size_t>(std::min<uint64_t>(max, kMaxSearchHits));
    SearchAnswer answer;
    answer.hits = search_project(*canonical, query, limit, &answer.unreadable);
    if (*canonical != root)
        for (SearchHit& hit : answer.hits)
            hit.path = secure_fs::named_under(hit.path, *canonical, root);
    return answer;
}

}  // namespace workspace
