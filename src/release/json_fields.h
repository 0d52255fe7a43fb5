// Typed reading of JSON objects for the release unit's own files (inbox, run records): a field
// is required or optional, and a value of another JSON type is a failure, never a conversion.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "release/files.h"

namespace release::fields {

// Each answers false on a missing required key or a value of the wrong type.
bool string(const Json& obj, std::string_view key, std::string& out);
// Absent (and, with `null_ok`, null) leaves `out` empty.
bool opt_string(const Json& obj, std::string_view key, std::optional<std::string>& out,
                bool null_ok = true);
bool string_list(const Json& obj, std::string_view key, std::vector<std::string>& out);
bool unsigned_integer(const Json& obj, std::string_view key, uint64_t& out);
bool opt_unsigned_integer(const Json& obj, std::string_view key, std::optional<uint64_t>& out);

// A required (or, with `required` false, optional) array whose elements `read` accepts.
template <class T, class Read>
bool list(const Json& obj, std::string_view key, std::vector<T>& out, Read read,
          bool required = true) {
    const Json* v = member(obj, key);
    if (!v) return !required;
    if (!v->is_array()) return false;
    for (const Json& e : *v) {
        auto item = read(e);
        if (!item) return false;
        out.push_back(std::move(*item));
    }
    return true;
}

}  // namespace release::fields
