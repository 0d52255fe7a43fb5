#include "shell/channel_text.h"

#include "base/utf8.h"

namespace shell {
namespace {

// How many bytes at the end of `b` are a proper beginning of a well-formed sequence (what the
// next piece may complete); 0 when the end is complete or ill-formed whatever follows.
size_t incomplete_tail(const unsigned char* b, size_t n) {
    for (size_t k = 1; k <= 3 && k <= n; ++k) {
        const unsigned char* p = b + n - k;
        unsigned c = p[0];
        if (c < 0x80) return 0;
        if (c < 0xC0) continue;  // a continuation byte: its lead is further back
        if (c < 0xC2 || c > 0xF4) return 0;
        size_t want = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        if (want <= k) return 0;
        unsigned lo = 0x80, hi = 0xBF;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
        if (k >= 2 && (p[1] < lo || p[1] > hi)) return 0;
        if (k >= 3 && (p[2] < 0x80 || p[2] > 0xBF)) return 0;
        return k;
    }
    return 0;
}

}  // namespace

std::string Utf8Stream::push(std::string_view bytes) {
    std::string joined;
    if (!m_carry.empty()) {
        joined = std::move(m_carry);
        joined.append(bytes);
        bytes = joined;
    }
    size_t held = incomplete_tail(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    m_carry.assign(bytes.substr(bytes.size() - held));
    return base::lossy_utf8(bytes.substr(0, bytes.size() - held));
}

std::string Utf8Stream::finish() {
    bool open = !m_carry.empty();
    m_carry.clear();
    return open ? "\xEF\xBF\xBD" : "";
}

size_t utf16_length(std::string_view text) {
    size_t n = 0;
    for (unsigned char c : text) n += ((c & 0xC0) != 0x80) + (c >= 0xF0);
    return n;
}

}  // namespace shell
