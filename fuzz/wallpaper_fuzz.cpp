// The host's wallpaper blob: JPEG is handed on as it came; raw pixels ("RAWB", u16 width, u16
// height, rows of BGRX) are taken only when the blob holds all of them (the size worked out in
// 64 bits) and come out as a JPEG of that size.
#include <cstdint>
#include <cstring>
#include <vector>

#include "desk/wallpaper.h"
#include "fuzz_support.h"
#include "platform/image_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> jpeg;
    const bool ok = desk::wallpaper_jpeg({data, size}, &jpeg);
    CHECK(ok == !jpeg.empty());
    if (!ok) return 0;
    if (size > 3 && data[0] == 0xff && data[1] == 0xd8) {
        CHECK(jpeg.size() == size && std::memcmp(jpeg.data(), data, size) == 0);
        return 0;
    }
    CHECK(size > 8 && std::memcmp(data, "RAWB", 4) == 0);
    const int w = data[4] | data[5] << 8, h = data[6] | data[7] << 8;
    CHECK(w > 0 && h > 0 && uint64_t(size) >= 8 + uint64_t(w) * uint64_t(h) * 4);
    platform::ImageSize s;
    CHECK(platform::image_size(jpeg, &s) && s.width == w && s.height == h);
    return 0;
}
