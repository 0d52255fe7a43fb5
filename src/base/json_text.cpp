#include "base/json_text.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace base {

// Sixteen bytes at a time where it can (an unsigned byte below 0x20 is a control; 0x80 and up
// stand as they are).
const char* json_unescaped_run(const char* p, const char* end) {
#ifdef __SSE2__
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'),
                  high = _mm_set1_epi8(static_cast<char>(0x80)), control = _mm_set1_epi8(static_cast<char>(0xA0));
    while (end - p >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // Flipping the top bit turns the unsigned test "below 0x20" into a signed one.
        __m128i below = _mm_cmplt_epi8(_mm_xor_si128(v, high), control);
        __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), below);
        int mask = _mm_movemask_epi8(special);
        if (mask) return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    while (p < end) {
        auto c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == '"' || c == '\\') break;
        ++p;
    }
    return p;
}

}  // namespace base
