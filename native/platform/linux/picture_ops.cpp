// Blacking out and pointer drawing on BGRA pictures.
#include "picture_ops.h"

#include <algorithm>
#include <cstring>

namespace platform {
namespace {

// The part of r inside the picture; width or height 0 when none.
ScreenRect clip(const BgraView& pic, const ScreenRect& r) {
    const int x0 = std::max(0, r.x), y0 = std::max(0, r.y);
    // A negative size counts as 0. In a picture 100 wide, x = -5 with width 20 gives 0 to 15, so
    // 15 columns remain.
    const int x1 = std::min(pic.width, r.x + std::max(0, r.width));
    const int y1 = std::min(pic.height, r.y + std::max(0, r.height));
    return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

}  // namespace

void black_out(BgraView pic, const std::vector<ScreenRect>& rects) {
    for (const ScreenRect& r : rects) {
        const ScreenRect c = clip(pic, r);
        for (int y = c.y; y < c.y + c.height; ++y) {
            // Clears all four bytes, alpha included; rows are found by stride, which may exceed
            // width * 4.
            std::memset(pic.data + size_t(y) * pic.stride + size_t(c.x) * 4, 0,
                        size_t(c.width) * 4);
        }
    }
}

void keep_only(BgraView pic, const std::vector<ScreenRect>& rects) {
    // One mark per column, rebuilt for each row, so overlapping rectangles do no harm. With no
    // rectangles the whole picture is blacked out.
    std::vector<uint8_t> keep(size_t(pic.width));
    for (int y = 0; y < pic.height; ++y) {
        std::fill(keep.begin(), keep.end(), 0);
        for (const ScreenRect& r : rects) {
            const ScreenRect c = clip(pic, r);
            if (y < c.y || y >= c.y + c.height) continue;
            std::fill_n(keep.begin() + c.x, c.width, 1);
        }
        uint8_t* row = pic.data + size_t(y) * pic.stride;
        for (int x = 0; x < pic.width; ++x) {
            if (!keep[size_t(x)]) std::memset(row + size_t(x) * 4, 0, 4);
        }
    }
}

void draw_pointer(BgraView pic, const uint32_t* argb, int width, int height, int x, int y) {
    const ScreenRect c = clip(pic, {x, y, width, height});
    for (int py = c.y; py < c.y + c.height; ++py) {
        uint8_t* row = pic.data + size_t(py) * pic.stride;
        // Offsets count from the unclipped corner: at x = -3 the first visible column reads
        // src[3].
        const uint32_t* src = argb + size_t(py - y) * size_t(width);
        for (int px = c.x; px < c.x + c.width; ++px) {
            const uint32_t s = src[px - x];
            const uint32_t a = s >> 24;
            if (a == 0) continue;
            uint8_t* d = row + size_t(px) * 4;
            // Premultiplied: out = source + destination * (1 - alpha).
            const uint32_t keep = 255 - a;
            // The bytes run blue, green, red from the low end, and 127 rounds to nearest. With
            // alpha 128, source 64 and destination 200: 64 + (200 * 127 + 127) / 255 = 164. The
            // sum stays within 255 only while no colour exceeds its alpha, as premultiplied pixels
            // guarantee. The fourth byte is left as it was.
            d[0] = uint8_t((s & 0xff) + (d[0] * keep + 127) / 255);
            d[1] = uint8_t(((s >> 8) & 0xff) + (d[1] * keep + 127) / 255);
            d[2] = uint8_t(((s >> 16) & 0xff) + (d[2] * keep + 127) / 255);
        }
    }
}

}  // namespace platform
