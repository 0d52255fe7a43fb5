// Text search in a project: ripgrep when it can be run, else a built-in line search, over the
// project folder and then its hidden context folder. Both searchers answer the same records under
// the same limits; they differ only where ripgrep's own rules apply (upper case in the query
// makes it case-sensitive, it honours ignore files and skips hidden entries in the project pass,
// and reports at most 50 matches per file).
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace workspace {

struct SearchHit {
    std::string path;  // absolute, below the folder searched
    uint64_t line;     // 1-based
    std::string text;  // the line without leading white space, at most 200 characters
};

inline constexpr size_t kMaxQueryBytes = 4096;
inline constexpr size_t kMaxSearchHits = 300;
inline constexpr uint64_t kNaiveSearchFileLimit = 2'000'000;
inline constexpr size_t kHitTextChars = 200;

nlohmann::ordered_json to_json(const SearchHit& hit);

// The hit text of a matching line.
std::string hit_text(std::string_view line);

// The project pass on the canonical root, then the context folder for what is left of `max`.
// The files and folders the search could not read are added to `unreadable` when given.
std::vector<SearchHit> search_project(const std::string& root, const std::string& query, size_t max,
                                      size_t* unreadable = nullptr);

// ripgrep on one folder (a path with no link in it); none when it cannot be started, fails, or
// prints what cannot be read, so that the caller searches that folder with `naive_search`
// instead. A line it prints is answered only when the file found beneath the folder's
// descriptor, through no link, holds it where ripgrep says.
std::optional<std::vector<SearchHit>> ripgrep_search(const std::string& folder,
                                                     const std::string& query, size_t max,
                                                     bool include_hidden);

// The built-in search: every line whose lower-case form holds the lower-case query, in the files
// the tree walk reaches, up to `max` hits. Unreadable, oversized, non-UTF-8 and binary files
// (with a NUL byte, which ripgrep skips as well), and files whose path is not UTF-8, are passed
// over; the files and folders the system refused to read are added to `unreadable` when given.
std::vector<SearchHit> naive_search(const std::string& folder, const std::string& query, size_t max,
                                    size_t* unreadable = nullptr);

// The `search_in_files` command body: "query-too-long" over 4096 bytes, an empty list for a blank
// query or a root that is no folder. Hit paths are named under the root as it was given, and
// `unreadable` says how many files and folders could not be read.
struct SearchAnswer {
    std::optional<std::string> error;
    std::vector<SearchHit> hits;
    size_t unreadable = 0;
};
SearchAnswer search_in_files(const std::string& root, const std::string& query, uint64_t max);

}  // namespace workspace
