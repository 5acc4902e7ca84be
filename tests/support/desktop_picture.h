#pragma once
// Desktop-like synthetic pictures for codec tests and benchmarks: a wallpaper gradient, windows
// with title bars and lines of glyph-like text, one window scrolling by a line every frame, and a
// pointer.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace test_support {

class DesktopPicture {
  public:
    DesktopPicture(int width, int height)
        : w_(width), h_(height), bgra_(size_t(width) * height * 4) {}

    int width() const { return w_; }
    int height() const { return h_; }
    int stride() const { return w_ * 4; }
    const uint8_t* data() const { return bgra_.data(); }

    // Draws the picture as it looks at this frame.
    void draw(int frame) {
        for (int y = 0; y < h_; ++y) {
            const auto shade = uint8_t(60 + 80 * y / std::max(1, h_));
            for (int x = 0; x < w_; ++x)
                put(x, y, uint8_t(shade + 40), uint8_t(shade / 2 + x * 40 / w_), 30);
        }
        window(w_ / 20, h_ / 12, w_ / 2, h_ * 2 / 3, 0, 40, 90, 200);
        window(w_ / 2, h_ / 5, w_ * 9 / 20, h_ * 7 / 10, frame, 200, 120, 40);
        window(w_ / 8, h_ * 3 / 5, w_ / 3, h_ / 3, 7, 60, 160, 60);
        const int px = (frame * 13) % std::max(1, w_ - 16), py = (frame * 7) % std::max(1, h_ - 24);
        rect(px, py, 12, 20, 0, 0, 0);
        rect(px + 2, py + 2, 8, 16, 250, 250, 250);
    }

  private:
    void put(int x, int y, uint8_t b, uint8_t g, uint8_t r) {
        uint8_t* p = &bgra_[(size_t(y) * w_ + x) * 4];
        p[0] = b;
        p[1] = g;
        p[2] = r;
        p[3] = 255;
    }
    void rect(int x0, int y0, int rw, int rh, uint8_t b, uint8_t g, uint8_t r) {
        for (int y = std::max(0, y0); y < std::min(h_, y0 + rh); ++y)
            for (int x = std::max(0, x0); x < std::min(w_, x0 + rw); ++x) put(x, y, b, g, r);
    }
    // A window whose text starts `scroll` lines down its document.
    void window(int x0, int y0, int ww, int wh, int scroll, uint8_t b, uint8_t g, uint8_t r) {
        rect(x0 - 1, y0 - 1, ww + 2, wh + 2, 90, 90, 90);
        rect(x0, y0, ww, 24, b, g, r);
        rect(x0, y0 + 24, ww, wh - 24, 252, 252, 250);
        for (int line = 0; (line + 1) * 18 + 30 < wh; ++line) {
            const uint32_t doc_line = uint32_t(line + scroll);
            const int len = int((doc_line * 2654435761u >> 7) % 90);
            for (int c = 0; c < len && 10 + (c + 1) * 8 < ww; ++c) {
                glyph(x0 + 10 + c * 8, y0 + 32 + line * 18, doc_line * 131 + uint32_t(c));
            }
        }
    }
    // A 6x11 blot of strokes chosen by `seed`, like a letter at a glance.
    void glyph(int x0, int y0, uint32_t seed) {
        uint32_t bits = seed * 2246822519u ^ (seed >> 3) * 3266489917u;
        if ((bits & 7) == 0) return;  // a space
        for (int y = 0; y < 11; ++y) {
            for (int x = 0; x < 6; ++x) {
                const bool stroke =
                    ((bits >> ((x + y * 3) % 29)) & 1) && (x == 0 || y % 5 == 0 || x == 5);
                if (stroke && x0 + x < w_ && y0 + y < h_) put(x0 + x, y0 + y, 30, 30, 30);
            }
        }
    }

    int w_, h_;
    std::vector<uint8_t> bgra_;
};

// Peak signal-to-noise ratio of b against a over the colour bytes of two BGRA pictures, in dB.
inline double psnr_bgra(const uint8_t* a, int a_stride, const uint8_t* b, int b_stride, int w,
                        int h) {
    // In whole numbers, a pixel at a time: the picture checks run it on every picture they can.
    uint64_t sum = 0;
    for (int y = 0; y < h; ++y) {
        const uint8_t* pa = a + size_t(y) * a_stride;
        const uint8_t* pb = b + size_t(y) * b_stride;
        for (int x = 0; x < w; ++x, pa += 4, pb += 4) {
            const int d0 = pa[0] - pb[0], d1 = pa[1] - pb[1], d2 = pa[2] - pb[2];
            sum += uint32_t(d0 * d0 + d1 * d1 + d2 * d2);
        }
    }
    const double mse = double(sum) / (double(w) * h * 3);
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace test_support
