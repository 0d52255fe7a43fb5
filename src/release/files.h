// Reading project files named by the release contract, and the contract's field kinds. Error
// texts are English sentences that the ship plan shows to the user.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/strict_json.h"

namespace release {

using Json = nlohmann::ordered_json;

inline constexpr uint64_t kContractLimit = 262144;    // 256 KiB
inline constexpr uint64_t kProjectFileLimit = 4194304;  // 4 MiB
inline constexpr std::string_view kContractName = "kivo.release.json";

// `root` joined with `rel`; "Release path leaves the project: <rel>." for an absolute path or
// one with a ".." component. Nothing on disk is consulted.
base::Result<std::string> safe_relative(const std::string& root, const std::string& rel);

// The bytes of a regular file at `rel` below the canonical `root`, following links only while
// they stay inside the project, at most `cap` bytes (checked from the size before reading).
base::Result<std::string> read_safe_file(const std::string& root, const std::string& rel,
                                         uint64_t cap);

// Contract field kinds: a one-line text that is not blank (used as written), an object, and a
// list of texts.
base::Result<std::string> text(const Json& object, std::string_view key);
base::Result<const Json*> object(const Json& value, std::string_view key);
base::Result<std::vector<std::string>> string_array(const Json& object, std::string_view key);

struct Semver {
    uint64_t major = 0, minor = 0, patch = 0;
};
// Exactly three dot-separated numbers, each digits with an optional single leading "+".
std::optional<Semver> parse_semver(std::string_view text);

// The project's own JSON files (package.json, manifests) are read as node and npm read them: a
// repeated key keeps its last value. Returns none when the text is not JSON.
std::optional<Json> parse_project_json(std::string_view text);

// The canonical absolute form of an existing path (all links resolved); none when it cannot be
// resolved or holds a NUL character.
std::optional<std::string> canonical_path(const std::string& path);

// The member `key` of an object, or null when absent or when `value` is no object.
const Json* member(const Json& value, std::string_view key);

}  // namespace release
