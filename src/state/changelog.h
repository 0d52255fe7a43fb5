// Release notes from the application's change log, and the installed version. The change log is
// Markdown with one section per release, headed "## [<version>]"; it is looked for in a list of
// places (the installed application, the running application's own resource folder, the working
// folder's parent, and for a development build the source tree's), the installed one first or
// last depending on the use.
// Nothing here fails: an unusable file is passed over, and no file gives no sections.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace state {

inline constexpr uint64_t kMaxChangelogBytes = 2'097'152;
inline constexpr uint64_t kMaxVersionFileBytes = 1'048'576;

struct ReleaseSection {
    std::string version;  // the text between the heading's brackets, as written
    std::string body;     // the section's lines, trimmed; never empty
};

struct Version {
    uint32_t major = 0, minor = 0, patch = 0;
    auto operator<=>(const Version&) const = default;
};

// Where change logs may be.
struct ChangelogPlaces {
    std::optional<std::string> source;     // the source tree's, for a binary run from its build
    std::optional<std::string> resources;  // beside the running binary: <bin>/../share/kivo
    std::string working = "../CHANGELOG.md";  // beside the working folder, read where it is then
    std::string installed;                 // the installed application's
};
ChangelogPlaces running_changelog_places();

enum class Order { development_first, installed_first };
std::vector<std::string> changelog_candidates(const ChangelogPlaces& places, Order order);

// The text of the first candidate that is a regular file of at most 2 MiB holding UTF-8.
std::optional<std::string> read_changelog_text(const std::vector<std::string>& candidates);

// Major and minor required, a missing patch is 0, parts after the third are ignored; each part
// a decimal number up to 4294967295 with an optional leading "+".
std::optional<Version> parse_version(std::string_view text);

std::vector<ReleaseSection> all_sections(std::string_view text);
// The sections newer than `since` up to `version`, and the one of `version`, newest first; the
// file's first section when none is selected.
std::vector<ReleaseSection> sections_since(std::string_view text, std::string_view version,
                                           const std::optional<std::string>& since);
std::vector<ReleaseSection> release_history_sections(std::string_view text);

// The installed application's version: its VERSION file, trimmed; none when missing, unusable
// or empty.
std::optional<std::string> installed_version(const std::string& version_file);

// Trims Unicode white space at both ends.
std::string_view trim_white(std::string_view text);

}  // namespace state
