// A JSON reader that sees every key as written: duplicate keys in one object are refused (plain
// DOM parsing keeps the last one silently), keys keep their order, and integers stay apart from
// fractional numbers (`is_number_integer()` is true only for text without '.', 'e' or 'E').
// Shared by the session store and the release records.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace strict_json {

using Json = nlohmann::ordered_json;

enum class FailureKind { syntax, duplicate_key, too_deep };

struct Failure {
    FailureKind kind = FailureKind::syntax;
    std::string key;      // the repeated key, for duplicate_key
    std::string message;  // a readable description
};

struct Parsed {
    bool ok = false;
    Json value;
    Failure failure;
};

// Parse a whole text (surrounding white space allowed, nothing else after the value).
Parsed parse(std::string_view text, size_t max_depth = 512);

// Same, with the failure as an error text.
base::Result<Json> parse_or_error(std::string_view text, size_t max_depth = 512);

// The value of `text` when it is exactly one JSON string ("..." with its escapes, nothing
// around it), as UTF-8; none for anything else (other JSON, a bad escape, an unpaired
// surrogate, a raw control character, ill-formed UTF-8). The page's process reads a large
// string answer back this way, so the page does not parse megabytes of JSON on its main thread.
std::optional<std::string> string_value(std::string_view text);

}  // namespace strict_json
