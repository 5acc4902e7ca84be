// The 3 x 3 smoothing kernel as flat loops over the bytes of three rows, which the compiler turns
// into vector code (a per-pixel loop costs five times as much).
#include <cstdint>

#include "desk/picture_ops.h"

namespace desk {
namespace {

struct Weights {
    uint16_t centre, edge, corner;
};

// One row: `up` and `down` are the rows above and below (the row itself at the picture's edges).
// Every sum stays below 25 600, so 16-bit lanes hold it.
void smooth_row(const uint8_t* __restrict up, const uint8_t* __restrict cur,
                const uint8_t* __restrict down, uint8_t* __restrict out, int bytes, Weights k) {
    auto at = [&](int i, int left, int right) {
        const unsigned s = cur[i] * k.centre + (cur[left] + cur[right] + up[i] + down[i]) * k.edge +
                           (up[left] + up[right] + down[left] + down[right]) * k.corner;
        return uint8_t((s + 50) / 100);
    };
    const int last = bytes - 4;
    for (int i = 0; i < 4 && i < bytes; ++i) out[i] = at(i, i, i + 4 < bytes ? i + 4 : i);
    for (int i = 4; i < last; ++i) {
        const uint16_t s = uint16_t(
            cur[i] * k.centre + uint16_t(cur[i - 4] + cur[i + 4] + up[i] + down[i]) * k.edge +
            uint16_t(up[i - 4] + up[i + 4] + down[i - 4] + down[i + 4]) * k.corner);
        out[i] = uint8_t(uint16_t(s + 50) / 100);
    }
    for (int i = last > 4 ? last : 4; i < bytes; ++i) out[i] = at(i, i - 4, i);
}

}  // namespace

void smoothing_kernel(int w, int out[3][3]) {
    const int c = w / 4;
    const int centre = 100 - 4 * c - 4 * w;
    const int k[3][3] = {{c, w, c}, {w, centre, w}, {c, w, c}};
    for (int r = 0; r < 3; ++r)
        for (int x = 0; x < 3; ++x) out[r][x] = k[r][x];
}

bool smooth_picture(const platform::Picture& src, platform::Picture& dst, int weight) {
    if (src.width != dst.width || src.height != dst.height || src.width <= 0 || src.height <= 0 ||
        weight < 0 || weight > 20 || src.bgra.size() < size_t(src.stride) * size_t(src.height) ||
        dst.bgra.size() < size_t(dst.stride) * size_t(dst.height))
        return false;
    const Weights k{uint16_t(100 - 4 * (weight / 4) - 4 * weight), uint16_t(weight),
                    uint16_t(weight / 4)};
    const int bytes = src.width * 4;
    auto row = [&](int y) { return src.bgra.data() + size_t(y) * size_t(src.stride); };
    for (int y = 0; y < src.height; ++y) {
        const uint8_t* up = row(y > 0 ? y - 1 : y);
        const uint8_t* down = row(y + 1 < src.height ? y + 1 : y);
        smooth_row(up, row(y), down, dst.bgra.data() + size_t(y) * size_t(dst.stride), bytes, k);
    }
    dst.matrix = src.matrix;
    dst.full_range = src.full_range;
    return true;
}

}  // namespace desk
