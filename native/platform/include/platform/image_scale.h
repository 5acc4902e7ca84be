#pragma once
// Scaling pictures for the agent (libswscale): BGRX to BGRX with fine interpolation, and BGRX to
// 8-bit grey (full-range BT.601 luma) written straight into the caller's rows. The fourth byte of
// a BGRX pixel is ignored. Any thread.
#include <cstddef>
#include <cstdint>

namespace platform {

enum class ScaleQuality { kMedium, kHigh };

struct PixelRows {
    const uint8_t* data;
    int width, height;
    size_t stride;
};

bool scale_bgrx(const PixelRows& src, uint8_t* dst, int width, int height, size_t stride,
                ScaleQuality quality);
bool scale_gray(const PixelRows& src, uint8_t* dst, int width, int height, size_t stride,
                ScaleQuality quality);

}  // namespace platform
