#include "shell/channel_text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    // (11110xxx) a second one. Sixteen or eight bytes at a time: this runs on the main thread
    // for every byte of a flood.
    size_t n = 0;
    size_t i = 0;
#if defined(__SSE2__) && defined(__x86_64__)
    // A byte's compare is -1 where it holds: subtracted, each lane counts its flags, up to 255
    // blocks before the lanes are added up.
    const __m128i below_lead = _mm_set1_epi8(-64);  // 0xC0 as a signed byte: continuations are less
    const __m128i high_nibble = _mm_set1_epi8(static_cast<char>(0xF0));
    auto sum = [](__m128i lanes) {
        __m128i s = _mm_sad_epu8(lanes, _mm_setzero_si128());
        return static_cast<size_t>(_mm_cvtsi128_si64(s) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(s, s)));
    };
    while (text.size() - i >= 16) {
        const size_t blocks = std::min<size_t>((text.size() - i) / 16, 255);
        __m128i continuation = _mm_setzero_si128();
        __m128i four = _mm_setzero_si128();
        for (size_t b = 0; b < blocks; ++b, i += 16) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
            continuation = _mm_sub_epi8(continuation, _mm_cmplt_epi8(v, below_lead));
            four = _mm_sub_epi8(four, _mm_cmpeq_epi8(_mm_and_si128(v, high_nibble), high_nibble));
        }
        n += blocks * 16 - sum(continuation) + sum(four);
    }
#endif
    constexpr uint64_t kHigh = 0x8080808080808080u;
    constexpr uint64_t kOnes = 0x0101010101010101u;
    // The flags sit at bit 7 of their bytes; moved to bit 0, one multiplication adds them up
    // in the top byte (std::popcount is a library call on the baseline x86-64 the build targets).
    auto count = [](uint64_t flags) { return static_cast<size_t>(((flags >> 7) * kOnes) >> 56); };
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

namespace {

constexpr uint64_t kAsciiMask = 0x8080808080808080u;

uint64_t word_at(const char* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

}  // namespace

bool is_ascii(std::string_view text) {
    size_t i = 0;
    uint64_t high = 0;
    for (; i + 8 <= text.size(); i += 8) high |= word_at(text.data() + i);
    for (; i < text.size(); ++i) high |= static_cast<unsigned char>(text[i]);
    return (high & kAsciiMask) == 0;
}

size_t to_utf16(std::string_view text, char16_t* out) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    char16_t* o = out;
    while (p < end) {
        // Terminal text is mostly ASCII: sixteen bytes at a time while it is, widened in place.
#if defined(__SSE2__)
        while (end - p >= 16) {
            __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            int high = _mm_movemask_epi8(bytes);
            if (high != 0) {
                // The ASCII before the first other byte, one at a time.
                for (int k = __builtin_ctz(static_cast<unsigned>(high)); k > 0; --k) *o++ = *p++;
                break;
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(bytes, _mm_setzero_si128()));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8), _mm_unpackhi_epi8(bytes, _mm_setzero_si128()));
            p += 16;
            o += 16;
        }
#endif
        while (end - p >= 8 && (word_at(reinterpret_cast<const char*>(p)) & kAsciiMask) == 0) {
            for (int k = 0; k < 8; ++k) o[k] = p[k];
            p += 8;
            o += 8;
        }
        if (p == end) break;
        unsigned c = *p;
        const ptrdiff_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        if (end - p < length) {  // never in valid text; nothing is read past its end
            *o++ = u'\uFFFD';
            break;
        }
        if (c < 0x80) {
            *o++ = static_cast<char16_t>(c);
            p += 1;
        } else if (c < 0xE0) {
            *o++ = static_cast<char16_t>(((c & 0x1F) << 6) | (p[1] & 0x3F));
            p += 2;
        } else if (c < 0xF0) {
            *o++ = static_cast<char16_t>(((c & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
            p += 3;
        } else {
            uint32_t cp = ((c & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) | (p[3] & 0x3F);
            cp -= 0x10000;
            *o++ = static_cast<char16_t>(0xD800 + (cp >> 10));
            *o++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
            p += 4;
        }
    }
    return static_cast<size_t>(o - out);
}

command::ChannelPtr text_channel(uint64_t id, std::function<bool(command::ChannelPiece&&)> queue) {
    // The decoder's lock is held until the piece is queued, so pieces from several threads keep
    // the order in which they were decoded.
    struct Decoder {
        std::mutex mutex;
        Utf8Stream stream;
    };
    auto decoder = std::make_shared<Decoder>();
    return std::make_shared<command::Channel>(id, [queue = std::move(queue), decoder](command::ChannelPiece&& piece) {
        using Kind = command::ChannelPiece::Kind;
        std::lock_guard lock(decoder->mutex);
        if (piece.kind != Kind::bytes) return queue(std::move(piece));
        if (piece.data.empty()) {
            // The end of the output: a sequence left open is shown as U+FFFD before it.
            std::string rest = decoder->stream.finish();
            if (!rest.empty() && !queue({Kind::bytes, std::move(rest)})) return false;
            return queue(std::move(piece));
        }
        std::string text = decoder->stream.take(std::move(piece.data));
        if (text.empty()) return true;  // only the beginning of a sequence so far
        // A page string carries NUL only inside JSON; such a piece keeps its place as one.
        if (text.find('\0') != std::string::npos)
            return queue({Kind::json, nlohmann::json(text).dump()});
        return queue({Kind::bytes, std::move(text)});
    });
}

}  // namespace shell
