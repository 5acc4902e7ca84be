// Sequence parameter sets from the peer: whatever reads must describe a sane picture, read the same
// way twice; and a set written for a size taken from the input reads back as that size.
#include <cstdint>
#include <cstdlib>

#include "desk/h264_sps.h"
#include "platform/headless_video.h"

#define CHECK(cond)                \
    do {                           \
        if (!(cond)) std::abort(); \
    } while (0)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    desk::SpsInfo a, b;
    if (desk::parse_sps({data, size}, &a)) {
        CHECK(a.width > 0 && a.width <= 16384 && a.height > 0 && a.height <= 2 * 16384);
        CHECK(desk::parse_sps({data, size}, &b));
        CHECK(a.width == b.width && a.height == b.height && a.matrix == b.matrix &&
              a.full_range == b.full_range);
    }
    if (size >= 5) {
        const int w = 2 + 2 * ((data[0] | data[1] << 8) % 8192);
        const int h = 2 + 2 * ((data[2] | data[3] << 8) % 8192);
        const int matrix = data[4] % 12;
        desk::SpsInfo c;
        CHECK(desk::parse_sps(platform::headless_sps(w, h, matrix, data[4] & 0x80), &c));
        CHECK(c.width == w && c.height == h);
        CHECK(c.has_colour == (matrix != 0) && (matrix == 0 || c.matrix == matrix));
    }
    return 0;
}
