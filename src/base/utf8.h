// UTF-8 checks shared by every unit that hands bytes from files, programs or the kernel to the
// page as text, and full Unicode lower-casing. The lower-casing is built from lower_case.cpp, on
// ICU; utf8.cpp needs only the standard library, so the page's extension builds it alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace base {

// The length of the well-formed sequence at `p` (whose first byte is >= 0x80), or 0. Overlong
// forms, surrogates and code points past U+10FFFF are ill-formed.
size_t utf8_sequence(const unsigned char* p, const unsigned char* end);

// The scalar value of the well-formed sequence at `p` (p < end) in `cp`, and its length; 0 when
// it is ill-formed.
size_t decode(const unsigned char* p, const unsigned char* end, uint32_t& cp);

// The Unicode White_Space property.
bool is_white_space(uint32_t cp);

bool valid_utf8(std::string_view bytes);

// Each maximal ill-formed subsequence becomes one U+FFFD; valid text comes back unchanged.
std::string lossy_utf8(std::string_view bytes);

// Characters with the Unicode White_Space property removed at the start, the end or both; an
// ill-formed sequence stops the trimming.
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
std::string_view trim(std::string_view text);

// The first `count` characters (scalar values) of a UTF-8 text, all of it when shorter.
std::string_view first_chars(std::string_view text, size_t count);

// Full Unicode lower-casing, independent of the locale (one character may become several, and
// a final capital sigma becomes a final small sigma). Valid UTF-8 expected.
std::string lower_case(std::string_view text);
// The same into a buffer the caller reuses.
void lower_case_into(std::string_view text, std::string& out);
// ASCII lower-casing into `out`; false (and `out` unusable) when the text is not all ASCII.
bool ascii_lower_case(std::string_view text, std::string& out);

}  // namespace base
