// SipHash with c compression and d finalisation rounds over a byte stream fed piece by piece.
// The release code uses SipHash-1-3 with the all-zero key, so fingerprints are stable across
// processes and restarts; the 2-4 variant exists for checking against published vectors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace release {

template <int C, int D>
class SipHasher {
public:
    explicit SipHasher(uint64_t k0 = 0, uint64_t k1 = 0)
        : m_v0(k0 ^ 0x736f6d6570736575ull), m_v1(k1 ^ 0x646f72616e646f6dull),
          m_v2(k0 ^ 0x6c7967656e657261ull), m_v3(k1 ^ 0x7465646279746573ull) {}

    void write(const void* data, size_t size);
    void write(std::string_view bytes) { write(bytes.data(), bytes.size()); }
    void write_u8(uint8_t v) { write(&v, 1); }
    void write_u32(uint32_t v) { write_le(v, 4); }
    void write_u64(uint64_t v) { write_le(v, 8); }
    void write_i64(int64_t v) { write_le(static_cast<uint64_t>(v), 8); }

    // The digest of everything written so far; the state itself is left as it is.
    uint64_t finish() const;

private:
    void write_le(uint64_t v, int bytes) {
        unsigned char b[8];
        for (int i = 0; i < bytes; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
        write(b, static_cast<size_t>(bytes));
    }
    static void round(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3);
    void compress(uint64_t m);

    uint64_t m_v0, m_v1, m_v2, m_v3;
    uint64_t m_tail = 0;  // pending bytes, little-endian
    size_t m_ntail = 0;
    uint64_t m_length = 0;
};

using SipHasher13 = SipHasher<1, 3>;
using SipHasher24 = SipHasher<2, 4>;

// Sixteen lower-case hexadecimal digits, zero-padded.
std::string hex16(uint64_t value);

}  // namespace release
