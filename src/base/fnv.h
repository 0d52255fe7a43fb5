// 64-bit FNV-1a: the session checkpoint, the launcher script names and the private notes folder
// names all hash with it.
#pragma once

#include <cstdint>
#include <string_view>

namespace base {

struct Fnv1a64 {
    static constexpr uint64_t kOffset = 0xcbf29ce484222325ull;
    static constexpr uint64_t kPrime = 0x100000001b3ull;
    uint64_t hash = kOffset;

    constexpr void update(std::string_view bytes) {
        for (unsigned char c : bytes) {
            hash ^= c;
            hash *= kPrime;
        }
    }
};

constexpr uint64_t fnv1a_64(std::string_view bytes) {
    Fnv1a64 h;
    h.update(bytes);
    return h.hash;
}

}  // namespace base
