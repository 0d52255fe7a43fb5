// UTF-8 text as the workspace services need it: lossy conversion of bytes that came
// from the file system or a program, white space and length in Unicode scalar values, and full
// Unicode lower-casing.
#pragma once

#include <string>
#include <string_view>

#include "base/utf8.h"

namespace workspace {

using base::lossy_utf8;  // each maximal invalid sequence becomes one U+FFFD

using base::first_chars;  // the first `count` scalar values
using base::trim;         // Unicode White_Space removed at the ends
using base::trim_start;

// Full Unicode lower-casing, independent of the locale (one character may become several, and
// a final capital sigma becomes a final small sigma). Valid UTF-8 expected.
std::string lower_case(std::string_view text);
// The same into a buffer the caller reuses.
void lower_case_into(std::string_view text, std::string& out);
// ASCII lower-casing into `out`; false (and `out` unusable) when the text is not all ASCII.
bool ascii_lower_case(std::string_view text, std::string& out);

}  // namespace workspace
