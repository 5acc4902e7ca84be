#pragma once
// Pseudo-random bytes that are the same for the same seed, for files whose copies are compared.
#include <cstddef>
#include <cstdint>
#include <string>

namespace test_support {

inline void fill_pattern(char* out, size_t n, uint32_t seed) {
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = static_cast<char>(x);
    }
}

inline std::string pattern_bytes(size_t n, uint32_t seed) {
    std::string bytes(n, '\0');
    fill_pattern(bytes.data(), n, seed);
    return bytes;
}

}  // namespace test_support
