#include "base/utf8.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>

#include <cstdint>
#include <cstring>

namespace base {

bool ascii_lower_case(std::string_view text, std::string& out) {
    out.resize(text.size());
    const char* in = text.data();
    char* to = out.data();
    size_t n = text.size(), i = 0;
    uint64_t high = 0;
    // Eight bytes at a time: a byte from 'A' to 'Z' gets bit 5 set; any byte with its top bit
    // set means the text is not ASCII, and the caller takes the Unicode path instead.
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, in + i, 8);
        high |= w;
        uint64_t above_z = w + 0x2525252525252525ull;  // top bit set where byte > 'Z'
        uint64_t from_a = w + 0x3F3F3F3F3F3F3F3Full;   // top bit set where byte >= 'A'
        uint64_t upper = (from_a ^ above_z) & 0x8080808080808080ull;
        w |= upper >> 2;
        std::memcpy(to + i, &w, 8);
    }
    for (; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(in[i]);
        high |= c;
        to[i] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    }
    return (high & 0x8080808080808080ull) == 0;
}

void lower_case_into(std::string_view text, std::string& out) {
    if (ascii_lower_case(text, out)) return;
    out.clear();
    out.reserve(text.size());
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode status = U_ZERO_ERROR;
    // The root locale: the same answer whatever the user's language (no Turkish dotless i).
    icu::CaseMap::utf8ToLower("", 0,
                              icu::StringPiece(text.data(), static_cast<int32_t>(text.size())),
                              sink, nullptr, status);
    if (U_FAILURE(status)) out.assign(text);
}

std::string lower_case(std::string_view text) {
    std::string out;
    lower_case_into(text, out);
    return out;
}

}  // namespace base
