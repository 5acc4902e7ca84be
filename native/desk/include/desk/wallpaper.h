#pragma once
// The host's wallpaper blob as the viewer hands it to the application: JPEG as it came, or raw
// BGRX pixels ("RAWB", u16 width, u16 height, then the rows) turned into JPEG.
#include <cstdint>
#include <span>
#include <vector>

namespace desk {

inline constexpr int kWallpaperJpegQuality = 80;

// False (out cleared) when the blob is neither, is short of its pixels, or cannot be encoded.
bool wallpaper_jpeg(std::span<const uint8_t> blob, std::vector<uint8_t>* out);

}  // namespace desk
