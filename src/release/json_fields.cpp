/*
 * Looks up each key with member() and tests the JSON type before taking the value; callers chain
 * the readers with &&, so the first failure ends the read.
 */
#include "release/json_fields.h"

namespace release::fields {

bool string(const Json& obj, std::string_view key, std::string& out) {
    const Json* v = member(obj, key);
    if (!v || !v->is_string()) return false;
    out = v->get<std::string>();
    return true;
}

bool opt_string(const Json& obj, std::string_view key, std::optional<std::string>& out,
                bool null_ok) {
    const Json* v = member(obj, key);
    // Cleared before the checks, so an earlier value survives neither an absent key nor a failure.
    out.reset();
    if (!v || (null_ok && v->is_null())) return true;
    if (!v->is_string()) return false;
    out = v->get<std::string>();
    return true;
}

bool string_list(const Json& obj, std::string_view key, std::vector<std::string>& out) {
    // Elements before a bad one are already appended when this fails, so `out` is usable only
    // after true.
    return list(obj, key, out, [](const Json& e) -> std::optional<std::string> {
        if (!e.is_string()) return std::nullopt;
        return e.get<std::string>();
    });
}

bool unsigned_integer(const Json& obj, std::string_view key, uint64_t& out) {
    const Json* v = member(obj, key);
    // Numbers such as -1 or 1.5 are not of the unsigned kind and fail.
    if (!v || !v->is_number_unsigned()) return false;
    out = v->get<uint64_t>();
    return true;
}

bool opt_unsigned_integer(const Json& obj, std::string_view key, std::optional<uint64_t>& out) {
    const Json* v = member(obj, key);
    out.reset();
    if (!v || v->is_null()) return true;
    if (!v->is_number_unsigned()) return false;
    out = v->get<uint64_t>();
    return true;
}

}  // namespace release::fields
