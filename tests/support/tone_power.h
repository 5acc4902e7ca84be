#pragma once
// The power of one frequency in a stretch of 48 kHz samples (Goertzel), for telling tones apart.
#include <cmath>
#include <cstddef>

namespace test_support {

// The power of `hz` in samples at 48 kHz.
inline double tone_power(const float* s, size_t n, double hz) {
    const double w = 2 * M_PI * hz / 48000, c = 2 * std::cos(w);
    double a = 0, b = 0;
    for (size_t i = 0; i < n; ++i) {
        const double y = s[i] + c * a - b;
        b = a;
        a = y;
    }
    return a * a + b * b - c * a * b;
}

}  // namespace test_support
