// Text helpers of the release code: UTF-8 checks and lossy decoding, trimming by the Unicode
// White_Space property, and line splitting. Every text that release records carry is UTF-8.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace release {

bool valid_utf8(std::string_view bytes);

// The bytes as UTF-8, each maximal invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Leading and trailing characters with the Unicode White_Space property removed.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// True when the text holds a line feed, a carriage return or a NUL character.
bool has_line_break_or_nul(std::string_view text);

// Lines split at line feeds, a carriage return before a line feed dropped; a final line feed
// does not make an empty last line.
std::vector<std::string_view> split_lines(std::string_view text);
// The lines would point into a text that is gone before they are read.
template <class T>
    requires std::is_same_v<T, std::string>
std::vector<std::string_view> split_lines(T&& text) = delete;

// The first `count` characters (Unicode scalar values) of a UTF-8 text.
std::string_view first_chars(std::string_view text, size_t count);

inline bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

inline bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

}  // namespace release
