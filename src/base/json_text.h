// Writing JSON string values straight into text, for answers too large to build as a value tree
// first. The text must be valid UTF-8; only '"', '\' and the controls below U+0020 are escaped,
// every other byte stands as it is (the escapes a JSON reader needs, and no more).
#pragma once

#include <string>
#include <string_view>

namespace base {

// The end of the run of bytes from `p` that need no escape.
const char* json_unescaped_run(const char* p, const char* end);

// Hands `put` the pieces of `s` as a quoted JSON string.
template <class Put>
void put_json_string(std::string_view s, Put&& put) {
    static constexpr char kHex[] = "0123456789abcdef";
    put(std::string_view("\""));
    const char* p = s.data();
    const char* end = p + s.size();
    while (p < end) {
        const char* run = json_unescaped_run(p, end);
        put(std::string_view(p, static_cast<size_t>(run - p)));
        if (run == end) break;
        auto c = static_cast<unsigned char>(*run);
        switch (c) {
        case '"': put(std::string_view("\\\"")); break;
        case '\\': put(std::string_view("\\\\")); break;
        case '\b': put(std::string_view("\\b")); break;
        case '\f': put(std::string_view("\\f")); break;
        case '\n': put(std::string_view("\\n")); break;
        case '\r': put(std::string_view("\\r")); break;
        case '\t': put(std::string_view("\\t")); break;
        default: {
            const char u[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
            put(std::string_view(u, sizeof u));
        }
        }
        p = run + 1;
    }
    put(std::string_view("\""));
}

inline void append_json_string(std::string& out, std::string_view s) {
    put_json_string(s, [&](std::string_view piece) { out += piece; });
}

}  // namespace base
