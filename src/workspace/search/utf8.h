// UTF-8 text as the workspace services need it: validity, lossy conversion of bytes that came
// from the file system or a program, white space and length in Unicode scalar values, and full
// Unicode lower-casing.
#pragma once

#include <string>
#include <string_view>

#include "base/utf8.h"

namespace workspace {

inline bool is_valid_utf8(std::string_view bytes) { return base::valid_utf8(bytes); }
using base::lossy_utf8;  // each maximal invalid sequence becomes one U+FFFD

// Unicode White_Space at the start, or at both ends (valid UTF-8 expected).
std::string_view trim_start(std::string_view text);
std::string_view trim(std::string_view text);

// The first `count` scalar values of valid UTF-8 text (all of it when shorter).
std::string_view first_chars(std::string_view text, size_t count);

// Full Unicode lower-casing, independent of the locale (one character may become several, and
// a final capital sigma becomes a final small sigma). Valid UTF-8 expected.
std::string lower_case(std::string_view text);
// The same into a buffer the caller reuses.
void lower_case_into(std::string_view text, std::string& out);
// ASCII lower-casing into `out`; false (and `out` unusable) when the text is not all ASCII.
bool ascii_lower_case(std::string_view text, std::string& out);

}  // namespace workspace
