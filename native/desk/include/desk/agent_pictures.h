#pragma once
// The pictures an agent sees: a BGRX picture cropped, scaled and encoded as PNG or JPEG, or turned
// into 8-bit grey; and a given image refitted. Sizes are worked out in 64 bits and refused above
// kMaxFitPixels before any pixel memory is taken. Any thread.
#include <cstddef>
#include <cstdint>

namespace desk {

inline constexpr uint64_t kMaxFitPixels = uint64_t(1) << 26;
inline constexpr double kMostEnlargement = 4.0;

struct FitRect {
    int x = 0, y = 0, w = 0, h = 0;
};

struct FitSize {
    int w = 0, h = 0;
};

// The size fit_encode produces for a w x h picture: the longest side brought to max_side (> 0;
// else kept), never enlarged without upscale, never more than 4 times; 0 x 0 when a side would be
// 0 or the picture would pass kMaxFitPixels.
FitSize fit_size(int w, int h, int max_side, bool upscale);

// The capture region: (x, y, w, h) clipped to a W x H picture when w > 0 and h > 0, else the whole
// picture. False when the clipped region is empty.
bool capture_region(int x, int y, int w, int h, int W, int H, FitRect* out);

// The grey region: the whole picture when w and h are 0; else (x, y, w, h) must lie inside the
// picture. False otherwise.
bool gray_region(int x, int y, int w, int h, int W, int H, FitRect* out);

// The size zv_gray produces for a region: never enlarged, each side at least 1.
FitSize gray_size(int w, int h, int max_side);

struct BgrxPicture {
    const uint8_t* data = nullptr;
    int width = 0, height = 0;
    size_t stride = 0;
};

// Crops (crop may be null), scales and encodes: quality <= 0 PNG, else JPEG at quality (at most
// 100). The encoded length when it fits `capacity` (copied into buffer), else 0; produced gets the
// size, or 0 x 0 when nothing was produced.
size_t fit_encode(const BgrxPicture& picture, const FitRect* crop, int max_side, bool upscale,
                  int quality, uint8_t* buffer, size_t capacity, FitSize* produced);

// The region in grey of at most max_side, rows of produced.w bytes straight into buffer. The
// byte count, or 0 (too small a buffer, a failed scale).
size_t gray_into(const BgrxPicture& picture, const FitRect& region, int max_side, uint8_t* buffer,
                 size_t capacity, FitSize* produced);

// A PNG or JPEG from a peer refitted: decoded (only when its header's size is within
// kMaxFitPixels) and encoded as fit_encode does, never enlarged.
size_t image_fit(const uint8_t* bytes, size_t length, int max_side, int quality, uint8_t* buffer,
                 size_t capacity, FitSize* produced);

}  // namespace desk
