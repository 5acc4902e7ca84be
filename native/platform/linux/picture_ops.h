#pragma once
// Pixel work on a captured BGRA picture before it is encoded: parts blacked out, and the pointer
// drawn in.
#include <cstdint>
#include <vector>

#include "platform/screen_source.h"

namespace platform {

// A BGRA picture in memory that the caller owns.
struct BgraView {
    uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;
};

// Blacks out each rectangle (picture coordinates; parts outside the picture are ignored).
void black_out(BgraView pic, const std::vector<ScreenRect>& rects);

// Blacks out everything outside the rectangles.
void keep_only(BgraView pic, const std::vector<ScreenRect>& rects);

// Draws a pointer image (premultiplied ARGB, one 32-bit value per pixel, rows from the top) with
// its top-left corner at (x, y), clipped to the picture.
void draw_pointer(BgraView pic, const uint32_t* argb, int width, int height, int x, int y);

}  // namespace platform
