#include "workspace/search/utf8.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>

#include <cstdint>
#include <cstring>

namespace workspace {
namespace {

struct Decoded {
    char32_t cp;
    size_t length;  // bytes used; for an invalid sequence, its maximal valid prefix (at least 1)
    bool valid;
};

bool continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

Decoded decode(std::string_view s, size_t i) {
    auto b = [&](size_t k) -> unsigned char { return static_cast<unsigned char>(s[i + k]); };
    unsigned char lead = b(0);
    if (lead < 0x80) return {lead, 1, true};
    size_t need;
    unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
    char32_t cp;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1, cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2, cp = lead & 0x0F;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3, cp = lead & 0x07;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        return {0, 1, false};
    }
    for (size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) return {0, k, false};
        unsigned char c = b(k);
        bool ok = k == 1 ? (c >= lo && c <= hi) : continuation(c);
        if (!ok) return {0, k, false};
        cp = (cp << 6) | (c & 0x3F);
    }
    return {cp, need + 1, true};
}

bool is_white(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// The start of the scalar value that ends at `end` (valid UTF-8 expected).
size_t previous_start(std::string_view s, size_t end) {
    size_t i = end - 1;
    while (i > 0 && continuation(static_cast<unsigned char>(s[i]))) --i;
    return i;
}

}  // namespace

std::string_view trim_start(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        Decoded d = decode(text, i);
        if (!d.valid || !is_white(d.cp)) break;
        i += d.length;
    }
    return text.substr(i);
}

std::string_view trim(std::string_view text) {
    text = trim_start(text);
    size_t end = text.size();
    while (end > 0) {
        size_t start = previous_start(text, end);
        Decoded d = decode(text, start);
        if (!d.valid || !is_white(d.cp)) break;
        end = start;
    }
    return text.substr(0, end);
}

std::string_view first_chars(std::string_view text, size_t count) {
    size_t i = 0;
    for (size_t n = 0; n < count && i < text.size(); ++n) {
        ++i;
        while (i < text.size() && continuation(static_cast<unsigned char>(text[i]))) ++i;
    }
    return text.substr(0, i);
}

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

}  // namespace workspace
