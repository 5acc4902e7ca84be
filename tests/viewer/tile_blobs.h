#pragma once
// Still-tile blobs and video prefixes built the way a host would send them, for tests.
#include <cstdint>
#include <vector>

#include "platform/image_codec.h"

namespace viewer_test {

// A w x h tile of one colour (BGRX) as PNG, or JPEG with jpeg set.
inline std::vector<uint8_t> tile_image(int w, int h, uint8_t shade, bool jpeg = false) {
    std::vector<uint8_t> px(size_t(w) * size_t(h) * 4, shade);
    std::vector<uint8_t> out;
    if (jpeg) {
        platform::encode_jpeg(px.data(), w, h, size_t(w) * 4, platform::PixelLayout::kBgrx, 95,
                              &out);
    } else {
        platform::encode_png(px.data(), w, h, size_t(w) * 4, platform::PixelLayout::kBgrx, &out);
    }
    return out;
}

inline void put16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
inline void put32(std::vector<uint8_t>& b, uint32_t v) {
    put16(b, v & 0xffff);
    put16(b, v >> 16);
}

struct TileRecord {
    uint16_t index;
    std::vector<uint8_t> image;
};

inline std::vector<uint8_t> still_blob(int w, int h, uint32_t frame,
                                       const std::vector<TileRecord>& records, int count = -1) {
    std::vector<uint8_t> b{1};
    put16(b, uint32_t(w));
    put16(b, uint32_t(h));
    put32(b, frame);
    put16(b, count < 0 ? uint32_t(records.size()) : uint32_t(count));
    for (const auto& r : records) {
        put16(b, r.index);
        put32(b, uint32_t(r.image.size()));
        b.insert(b.end(), r.image.begin(), r.image.end());
    }
    return b;
}

// A flag-8 prefix listing changed tiles, before `unit`.
inline std::vector<uint8_t> with_change_list(const std::vector<uint16_t>& changed,
                                             const std::vector<uint8_t>& unit) {
    std::vector<uint8_t> b;
    put16(b, uint32_t(3 + 2 * changed.size()));
    b.push_back(1);
    put16(b, uint32_t(changed.size()));
    for (uint16_t i : changed) put16(b, i);
    b.insert(b.end(), unit.begin(), unit.end());
    return b;
}

}  // namespace viewer_test
