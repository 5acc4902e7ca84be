// The 3 × 3 block comparison of two gray pictures of one box: it tells a change that landed from
// noise and from a one-pixel caret, on pictures up to 2560 pixels a side.
#include <cstddef>

#include "mcp/act/compare.h"

namespace mcp::act {
namespace {

// 289 gray levels over nine pixels: about 32 levels each, all in one direction.
constexpr int kBlockChange = 289;

// Row sums of three differences, 0 beyond the ends. Differences are at most 255 a pixel, so a row
// sum (765) and a block sum (2295) fit 16 bits, and the loops work on twice as many pixels a step.
void row_sums(const std::uint8_t* a, const std::uint8_t* b, std::size_t w, std::int16_t* h) {
    if (w == 1) {
        h[0] = static_cast<std::int16_t>(a[0] - b[0]);
        return;
    }
    h[0] = static_cast<std::int16_t>(a[0] - b[0] + a[1] - b[1]);
    for (std::size_t x = 1; x + 1 < w; ++x)
        h[x] = static_cast<std::int16_t>(a[x - 1] + a[x] + a[x + 1] - b[x - 1] - b[x] - b[x + 1]);
    h[w - 1] = static_cast<std::int16_t>(a[w - 2] - b[w - 2] + a[w - 1] - b[w - 1]);
}

void block_flags(const std::int16_t* up, const std::int16_t* mid, const std::int16_t* down,
                 std::size_t w, std::uint8_t* out) {
    for (std::size_t x = 0; x < w; ++x) {
        const int s = up[x] + mid[x] + down[x];
        out[x] = static_cast<std::uint8_t>(s >= kBlockChange || s <= -kBlockChange);
    }
}

}  // namespace

std::optional<std::vector<std::uint8_t>> changed(const Gray& before, const Gray& after) {
    if (before.width != after.width || before.height != after.height ||
        before.bytes.size() != after.bytes.size())
        return std::nullopt;
    if (before.width == 0 || before.height == 0) return std::vector<std::uint8_t>{};
    const std::size_t w = before.width, h = before.height;
    // A byte count other than width × height would read past the bytes or leave pixels unset.
    if (before.bytes.size() != std::uint64_t{before.width} * before.height) return std::nullopt;

    // Row sums of three rows at a time, in a ring, and a zero row for the rows beyond the
    // picture: small enough to stay in the cache however large the picture.
    std::vector<std::int16_t> sums(4 * w, 0);
    const std::int16_t* zero = sums.data() + 3 * w;
    const auto sums_of = [&](std::size_t y) { return sums.data() + (y % 3) * w; };
    const auto add_row = [&](std::size_t y) {
        row_sums(before.bytes.data() + y * w, after.bytes.data() + y * w, w, sums_of(y));
    };
    std::vector<std::uint8_t> out(w * h);
    add_row(0);
    for (std::size_t y = 0; y < h; ++y) {
        if (y + 1 < h) add_row(y + 1);
        block_flags(y > 0 ? sums_of(y - 1) : zero, sums_of(y), y + 1 < h ? sums_of(y + 1) : zero,
                    w, out.data() + y * w);
    }
    return out;
}

}  // namespace mcp::act
