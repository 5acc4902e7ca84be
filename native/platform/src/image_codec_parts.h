#pragma once
// The PNG and JPEG halves of the image codec, behind image_codec.h.
#include "platform/image_codec.h"

namespace platform::image_parts {

// Where a decode writes: exactly width x height BGRA pixels.
struct Target {
    int width;
    int height;
    uint8_t* bgra;
    size_t stride;
};

// Sides above this are refused before anything else is read; both codecs' own limits are lower
// or equal, and it keeps every size product within 64 bits.
inline constexpr int kMaxSide = 65535;

bool png_size(std::span<const uint8_t> data, ImageSize* out);
bool png_decode(std::span<const uint8_t> data, const Target& target);
bool jpeg_size(std::span<const uint8_t> data, ImageSize* out);
bool jpeg_decode(std::span<const uint8_t> data, const Target& target);

}  // namespace platform::image_parts
