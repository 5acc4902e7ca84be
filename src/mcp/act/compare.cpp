// Grouping the changed pixels of two thumbnails: runs every 10 ms while the screen settles, so it
// works on byte maps with an explicit queue, no recursion, and no per-pixel branch on the
// picture's edges.
#include "mcp/act/compare.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <deque>

namespace mcp::act {
namespace {

// A border of two unchanged pixels around the map keeps every 5 × 5 neighbourhood inside it, which
// is the same as clipping the neighbourhood at the picture's edges.
constexpr std::size_t kPad = 2;

bool comparable(const Gray& a, const Gray& b) {
    if (a.width == 0 || a.height == 0 || a.width != b.width || a.height != b.height) return false;
    const std::uint64_t n = std::uint64_t{a.width} * a.height;
    return n <= UINT32_MAX && a.bytes.size() == n && b.bytes.size() == n;
}

// The padded map: 1 for a changed pixel, 0 for the same, an ignored one and the border.
std::vector<std::uint8_t> change_map(const Gray& a, const Gray& b, const Gray& mask) {
    const std::size_t w = a.width, h = a.height, pw = w + 2 * kPad;
    // Eight more bytes let the last row's neighbourhood be read as whole words.
    std::vector<std::uint8_t> map(pw * (h + 2 * kPad) + 8, 0);
    const bool masked = mask.width == b.width && mask.height == b.height;
    for (std::size_t y = 0; y < h; ++y) {
        const std::uint8_t* pa = a.bytes.data() + y * w;
        const std::uint8_t* pb = b.bytes.data() + y * w;
        std::uint8_t* out = map.data() + (y + kPad) * pw + kPad;
        for (std::size_t x = 0; x < w; ++x) {
            const int d = pa[x] - pb[x];
            out[x] = static_cast<std::uint8_t>(d > 10 || d < -10);
        }
        if (!masked) continue;
        // The mask's bytes come with their own count; beyond it nothing is ignored.
        const std::size_t from = y * w;
        if (from >= mask.bytes.size()) continue;
        const std::size_t n = std::min(w, mask.bytes.size() - from);
        const std::uint8_t* pm = mask.bytes.data() + from;
        for (std::size_t x = 0; x < n; ++x) out[x] &= static_cast<std::uint8_t>(pm[x] != 1);
    }
    return map;
}

// A pixel waiting to be visited, in picture coordinates.
struct Pixel {
    std::uint32_t x, y;
};

// Five map bytes from `at` as the low 40 bits of a word, byte k at bits 8k..8k+7.
std::uint64_t five(const std::uint8_t* at) {
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    return word & 0xFF'FFFF'FFFFu;
}

// Takes the group that starts at `start` out of the map, whose changed pixels are also its
// "not yet visited" flags: a pixel is cleared when it is queued. Taken breadth first, the pixels
// waiting are only the fill's front, a few rows; depth first they pile up to most of a fully
// changed picture, and allocating and freeing that much every 10 ms costs more than the fill.
Group take_group(std::uint8_t* map, std::size_t pw, Pixel start, std::deque<Pixel>& waiting) {
    Group g;
    g.x0 = g.y0 = UINT32_MAX;
    map[(start.y + kPad) * pw + start.x + kPad] = 0;
    waiting.push_back(start);
    while (!waiting.empty()) {
        const Pixel p = waiting.front();
        waiting.pop_front();
        ++g.count;
        g.x0 = std::min(g.x0, p.x);
        g.y0 = std::min(g.y0, p.y);
        g.x1 = std::max(g.x1, p.x + 1);
        g.y1 = std::max(g.y1, p.y + 1);
        // The 5 × 5 square a row of five at a time: around a visited pixel most rows are clear
        // already, and a whole row costs one test.
        std::uint8_t* row = map + std::size_t{p.y} * pw + p.x;
        for (std::uint32_t dy = 0; dy < 5; ++dy, row += pw) {
            for (std::uint64_t bits = five(row); bits != 0; bits &= bits - 1) {
                const auto k = static_cast<std::uint32_t>(std::countr_zero(bits) / 8);
                row[k] = 0;
                waiting.push_back({p.x + k - 2, p.y + dy - 2});
            }
        }
    }
    return g;
}

}  // namespace

bool big(const Group& g) {
    return g.x1 - g.x0 > 3 || g.y1 - g.y0 > 4;
}

std::optional<std::vector<Group>> groups(const Gray& earlier, const Gray& later, const Gray& mask) {
    if (!comparable(earlier, later)) return std::nullopt;
    const std::size_t pw = std::size_t{later.width} + 2 * kPad;
    std::vector<std::uint8_t> map = change_map(earlier, later, mask);
    std::deque<Pixel> waiting;
    std::vector<Group> found;
    std::uint8_t* begin = map.data();
    const std::size_t n = map.size();
    for (std::size_t at = 0; at < n; ++at) {
        const void* hit = std::memchr(begin + at, 1, n - at);
        if (!hit) break;
        at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - begin);
        const Pixel start{static_cast<std::uint32_t>(at % pw - kPad),
                          static_cast<std::uint32_t>(at / pw - kPad)};
        found.push_back(take_group(begin, pw, start, waiting));
    }
    return found;
}

bool moved(const Gray& earlier, const Gray& later, const Gray& mask) {
    const auto found = groups(earlier, later, mask);
    if (!found) return true;
    return std::any_of(found->begin(), found->end(),
                       [](const Group& g) { return g.count != 0 && big(g); });
}

std::optional<Box> change_region(const std::optional<Gray>& earlier,
                                 const std::optional<Gray>& later, const Gray& mask,
                                 std::uint32_t image_width, std::uint32_t image_height) {
    if (!earlier || !later) return std::nullopt;
    const auto found = groups(*earlier, *later, mask);
    if (!found || found->empty()) return std::nullopt;
    const bool any_big = std::any_of(found->begin(), found->end(), big);
    std::optional<Group> all;
    for (const Group& g : *found) {
        if (any_big && !big(g)) continue;
        if (!all) {
            all = g;
            continue;
        }
        all->x0 = std::min(all->x0, g.x0);
        all->y0 = std::min(all->y0, g.y0);
        all->x1 = std::max(all->x1, g.x1);
        all->y1 = std::max(all->y1, g.y1);
    }
    // 64-bit products: a coordinate times a large screenshot side would wrap in 32 bits, and the
    // quotient never exceeds the screenshot's side, so it fits again.
    const std::uint64_t tw = later->width, th = later->height;
    const auto sx = [&](std::uint32_t v) { return static_cast<std::uint32_t>(v * std::uint64_t{image_width} / tw); };
    const auto sy = [&](std::uint32_t v) { return static_cast<std::uint32_t>(v * std::uint64_t{image_height} / th); };
    return Box{sx(all->x0), sy(all->y0), sx(all->x1), sy(all->y1)};
}

}  // namespace mcp::act
