/*
 * Computes SipHash over a byte stream: input is packed into 64-bit little-endian words, each full
 * word is mixed into four state words, and finish adds the leftover bytes and the length on a copy
 * of the state. The digest depends on the bytes and their order, not on how they were cut into
 * writes.
 */
#include "release/siphash.h"

#include <bit>
#include <cstring>
#include <string>

namespace release {
namespace {

// `b` must lie from 1 to 63, since a shift by 64 is undefined.
inline uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

inline uint64_t load_le(const unsigned char* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

}  // namespace

template <int C, int D>
void SipHasher<C, D>::round(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
}

template <int C, int D>
void SipHasher<C, D>::compress(uint64_t m) {
    m_v3 ^= m;
    for (int i = 0; i < C; ++i) round(m_v0, m_v1, m_v2, m_v3);
    m_v0 ^= m;
}

template <int C, int D>
void SipHasher<C, D>::write(const void* data, size_t size) {
    auto p = static_cast<const unsigned char*>(data);
    m_length += size;
    while (m_ntail > 0 && size > 0) {
        m_tail |= static_cast<uint64_t>(*p++) << (8 * m_ntail);
        --size;
        if (++m_ntail == 8) {
            compress(m_tail);
            m_tail = 0;
            m_ntail = 0;
        }
    }
    // Whole blocks straight from the input: this loop is where large files spend their time.
    uint64_t v0 = m_v0, v1 = m_v1, v2 = m_v2, v3 = m_v3;
    for (; size >= 8; size -= 8, p += 8) {
        uint64_t m = load_le(p);
        v3 ^= m;
        for (int i = 0; i < C; ++i) round(v0, v1, v2, v3);
        v0 ^= m;
    }
    m_v0 = v0, m_v1 = v1, m_v2 = v2, m_v3 = v3;
    // Either no input is left or m_ntail is 0 with fewer than 8 bytes to come, so the tail cannot
    // fill up here.
    for (; size > 0; --size) m_tail |= static_cast<uint64_t>(*p++) << (8 * m_ntail++);
}

template <int C, int D>
uint64_t SipHasher<C, D>::finish() const {
    uint64_t v0 = m_v0, v1 = m_v1, v2 = m_v2, v3 = m_v3;
    // At most 7 bytes are pending, so the top byte is free for the length modulo 256: "abc" gives
    // 0x0300000000636261.
    uint64_t b = (m_length << 56) | m_tail;
    v3 ^= b;
    for (int i = 0; i < C; ++i) round(v0, v1, v2, v3);
    v0 ^= b;
    v2 ^= 0xff;
    for (int i = 0; i < D; ++i) round(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

// The member bodies are visible only in this source, so another pair of round counts needs its own
// line here to link.
template class SipHasher<1, 3>;
template class SipHasher<2, 4>;

std::string hex16(uint64_t value) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i, value >>= 4) out[static_cast<size_t>(i)] = digits[value & 0xF];
    return out;
}

}  // namespace release
