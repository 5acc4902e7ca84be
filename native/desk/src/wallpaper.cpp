// The wallpaper blob's two forms, with the raw form's size checked in 64 bits.
#include "desk/wallpaper.h"

#include <cstring>

#include "platform/image_codec.h"

namespace desk {

bool wallpaper_jpeg(std::span<const uint8_t> blob, std::vector<uint8_t>* out) {
    out->clear();
    // Data that starts as a JPEG is passed on unchanged.
    if (blob.size() > 3 && blob[0] == 0xff && blob[1] == 0xd8) {
        out->assign(blob.begin(), blob.end());
        return true;
    }
    if (blob.size() <= 8 || std::memcmp(blob.data(), "RAWB", 4) != 0) return false;
    const int w = blob[4] | blob[5] << 8;
    const int h = blob[6] | blob[7] << 8;
    // The raw form is an 8-byte header and 4 bytes a pixel. At 65535 x 65535 that is 17179344900
    // bytes, beyond 32 bits. Extra bytes at the end are allowed.
    if (w == 0 || h == 0 || uint64_t(blob.size()) < 8 + uint64_t(w) * uint64_t(h) * 4) return false;
    return platform::encode_jpeg(blob.data() + 8, w, h, size_t(w) * 4, platform::PixelLayout::kBgrx,
                                 kWallpaperJpegQuality, out);
}

}  // namespace desk
