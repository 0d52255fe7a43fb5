#include "shell/channel_text.h"

#include <cstdint>
#include <cstring>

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

std::string Utf8Stream::take(std::string&& bytes) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    if (m_carry.empty() && incomplete_tail(b, bytes.size()) == 0 && base::valid_utf8(bytes)) return std::move(bytes);
    return push(bytes);
}

std::string Utf8Stream::finish() {
    bool open = !m_carry.empty();
    m_carry.clear();
    return open ? "\xEF\xBF\xBD" : "";
}

size_t utf16_length(std::string_view text) {
    // Every byte but a continuation byte (10xxxxxx) begins a code unit, and a four-byte lead
    // (11110xxx) a second one. Eight bytes at a time: this runs on the main thread for every
    // byte of a flood.
    constexpr uint64_t kHigh = 0x8080808080808080u;
    constexpr uint64_t kOnes = 0x0101010101010101u;
    // The flags sit at bit 7 of their bytes; moved to bit 0, one multiplication adds them up
    // in the top byte (std::popcount is a library call on the baseline x86-64 the build targets).
    auto count = [](uint64_t flags) { return static_cast<size_t>(((flags >> 7) * kOnes) >> 56); };
    size_t n = 0;
    size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        uint64_t w;
        std::memcpy(&w, text.data() + i, 8);
        uint64_t continuation = w & ~(w << 1) & kHigh;                // bit 7 set, bit 6 clear
        uint64_t lead4 = w & (w << 1) & (w << 2) & (w << 3) & kHigh;  // bits 7 to 4 set
        n += 8 - count(continuation) + count(lead4);
    }
    for (unsigned char c : text.substr(i)) n += ((c & 0xC0) != 0x80) + (c >= 0xF0);
    return n;
}

}  // namespace shell
