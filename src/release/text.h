// Text helpers of the release code: lossy UTF-8 decoding, trimming by the Unicode
// White_Space property, and line splitting. Every text that release records carry is UTF-8.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/utf8.h"

namespace release {

using base::lossy_utf8;  // each maximal invalid sequence replaced by U+FFFD
using base::trim;        // Unicode White_Space removed at the ends
using base::trim_end;
using base::trim_start;

// True when the text holds a line feed, a carriage return or a NUL character.
bool has_line_break_or_nul(std::string_view text);

// Lines split at line feeds, a carriage return before a line feed dropped; a final line feed
// does not make an empty last line.
std::vector<std::string_view> split_lines(std::string_view text);
// The lines would point into a text that is gone before they are read.
template <class T>
    requires std::is_same_v<T, std::string>
std::vector<std::string_view> split_lines(T&& text) = delete;

using base::first_chars;  // the first `count` Unicode scalar values

inline bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

inline bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

}  // namespace release
