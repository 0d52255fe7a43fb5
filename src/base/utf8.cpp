/*
 * Checks, decodes, trims and repairs UTF-8 in caller-owned bytes. utf8_sequence is the one judge
 * of multi-byte sequences: decode, valid_utf8 and lossy_utf8 take its length and treat 0 as
 * ill-formed, and trimming stops where decode refuses. No state is kept between calls. The views
 * that come back from trimming and first_chars point into the caller's text, so they last only as
 * long as it does.
 */
#include "base/utf8.h"

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace base {

size_t utf8_sequence(const unsigned char* p, const unsigned char* end) {
    // The bound is tested before the byte is read, so a sequence cut off at `end` answers 0.
    auto in = [&](size_t i, unsigned lo, unsigned hi) {
        return p + i < end && p[i] >= lo && p[i] <= hi;
    };
    unsigned c = p[0];
    // C0 and C1 match no case and answer 0, since they could only begin overlong two-byte forms.
    if (c >= 0xC2 && c <= 0xDF) return in(1, 0x80, 0xBF) ? 2 : 0;
    if (c == 0xE0) return in(1, 0xA0, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
    // ED followed by A0 to BF would be a surrogate. This case must stay ahead of the E1 to EF
    // range, which would accept it.
    if (c == 0xED) return in(1, 0x80, 0x9F) && in(2, 0x80, 0xBF) ? 3 : 0;
    if (c >= 0xE1 && c <= 0xEF) return in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
    if (c == 0xF0) return in(1, 0x90, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
    if (c >= 0xF1 && c <= 0xF3)
        return in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
    if (c == 0xF4) return in(1, 0x80, 0x8F) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
    return 0;
}

namespace {

// The length of the maximal ill-formed subpart at `p`: the lead byte and the continuation bytes
// that could still have begun a well-formed sequence, at least one byte.
size_t ill_formed_length(const unsigned char* p, const unsigned char* end) {
    unsigned c = p[0];
    size_t want;
    unsigned lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        want = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        want = 3;
        // Only the second byte has a narrowed range, so the loop below widens it again after one
        // step. E2 82 41 gives 2, which keeps the 41 as a letter; ED A0 80 gives 1, and its other
        // two bytes are then judged on their own.
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        want = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 1;
    }
    size_t n = 1;
    while (n < want && p + n < end && p[n] >= lo && p[n] <= hi) {
        ++n;
        lo = 0x80;
        hi = 0xBF;
    }
    return n;
}

const unsigned char* bytes_of(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

size_t decode(const unsigned char* p, const unsigned char* end, uint32_t& cp) {
    if (*p < 0x80) {
        cp = *p;
        return 1;
    }
    size_t n = utf8_sequence(p, end);
    if (n == 0) return 0;
    // The shift leaves just the lead byte's payload bits. For E2 82 AC, n is 3 and the mask 0x0F:
    // 0x2, then 0x82, then 0x20AC.
    cp = p[0] & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (p[k] & 0x3F);
    return n;
}

bool is_white_space(uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string_view trim_start(std::string_view s) {
    const unsigned char* p = bytes_of(s);
    const unsigned char* end = p + s.size();
    size_t i = 0;
    uint32_t cp;
    while (i < s.size()) {
        size_t n = decode(p + i, end, cp);
        if (n == 0 || !is_white_space(cp)) break;
        i += n;
    }
    return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
    const unsigned char* p = bytes_of(s);
    size_t end = s.size();
    uint32_t cp;
    while (end > 0) {
        size_t start = end - 1;
        while (start > 0 && end - start < 4 && (p[start] & 0xC0) == 0x80) --start;
        // The step back passes at most three continuation bytes, so `start` may not be a real lead
        // byte. The decoded length must reach exactly to `end`; a stray continuation byte after a
        // whole character fails this and ends the trimming.
        if (decode(p + start, p + end, cp) != end - start || !is_white_space(cp)) break;
        end = start;
    }
    return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::string_view first_chars(std::string_view s, size_t count) {
    size_t i = 0;
    for (size_t n = 0; n < count && i < s.size(); ++n) {
        // Continuation bytes go with the byte before them without being checked, so the cut never
        // splits a well-formed character.
        ++i;
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    }
    return s.substr(0, i);
}

bool valid_utf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        if (*p < 0x80) {
#if defined(__SSE2__)
            // Text is mostly ASCII (transcripts, source files): skip it 16 bytes at a time.
            while (end - p >= 16) {
                // One bit per byte, set when its top bit is set; the lowest set bit is therefore
                // the offset of the first non-ASCII byte.
                int high = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
                if (high != 0) {
                    p += __builtin_ctz(static_cast<unsigned>(high));
                    break;
                }
                p += 16;
            }
            // Fewer than 16 bytes at the end are stepped one at a time. After the break above, `p`
            // stands on a non-ASCII byte and must stay there for the outer loop to check.
            if (p < end && *p < 0x80) ++p;
#else
            ++p;
#endif
            continue;
        }
        size_t n = utf8_sequence(p, end);
        if (n == 0) return false;
        p += n;
    }
    return true;
}

std::string lossy_utf8(std::string_view bytes) {
    if (valid_utf8(bytes)) return std::string(bytes);
    const auto* begin = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* p = begin;
    const auto* end = p + bytes.size();
    std::string out;
    out.reserve(bytes.size() + 16);
    while (p < end) {
        if (*p < 0x80) {
            out += static_cast<char>(*p++);
            continue;
        }
        if (size_t n = utf8_sequence(p, end)) {
            out.append(reinterpret_cast<const char*>(p), n);
            p += n;
        } else {
            out += "\xEF\xBF\xBD";
            p += ill_formed_length(p, end);
        }
    }
    return out;
}

}  // namespace base
