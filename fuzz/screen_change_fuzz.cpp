// Two gray pictures and an ignore mask from the remote computer, of any size and byte count: the
// grouping and the block comparison agree with plain, slow versions of themselves, and read nothing
// outside the pictures.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "mcp/act/compare.h"

#define CHECK(cond)                \
    do {                           \
        if (!(cond)) std::abort(); \
    } while (0)

namespace {

using mcp::act::Gray;
using mcp::act::Group;

struct Reader {
    const uint8_t* data;
    size_t size;
    uint8_t byte() {
        if (size == 0) return 0;
        --size;
        return *data++;
    }
    // A picture of up to 24 × 24 pixels whose byte count is sometimes off by one.
    Gray picture(uint32_t w, uint32_t h, int off) {
        Gray g{{}, w, h};
        const long n = long{w} * h + off;
        for (long i = 0; i < n; ++i) g.bytes.push_back(byte());
        return g;
    }
};

bool fits(const Gray& a, const Gray& b) {
    return a.width != 0 && a.height != 0 && a.width == b.width && a.height == b.height &&
           a.bytes.size() == size_t{a.width} * a.height && b.bytes.size() == a.bytes.size();
}

// Flood fill over every changed pixel with a plain neighbourhood test.
std::vector<Group> slow_groups(const Gray& a, const Gray& b, const Gray& mask) {
    const long w = a.width, h = a.height;
    const bool masked = mask.width == b.width && mask.height == b.height;
    std::vector<int> state(size_t(w * h));  // 0 same, 1 changed, 2 taken
    for (long i = 0; i < w * h; ++i) {
        const int d = std::abs(int{a.bytes[size_t(i)]} - int{b.bytes[size_t(i)]});
        const bool ignored = masked && size_t(i) < mask.bytes.size() && mask.bytes[size_t(i)] == 1;
        state[size_t(i)] = d > 10 && !ignored;
    }
    std::vector<Group> out;
    for (long i = 0; i < w * h; ++i) {
        if (state[size_t(i)] != 1) continue;
        Group g{0, uint32_t(i % w), uint32_t(i / w), uint32_t(i % w + 1), uint32_t(i / w + 1)};
        std::vector<long> todo{i};
        state[size_t(i)] = 2;
        while (!todo.empty()) {
            const long p = todo.back();
            todo.pop_back();
            const long x = p % w, y = p / w;
            ++g.count;
            g.x0 = std::min(g.x0, uint32_t(x));
            g.y0 = std::min(g.y0, uint32_t(y));
            g.x1 = std::max(g.x1, uint32_t(x + 1));
            g.y1 = std::max(g.y1, uint32_t(y + 1));
            for (long ny = y - 2; ny <= y + 2; ++ny)
                for (long nx = x - 2; nx <= x + 2; ++nx)
                    if (nx >= 0 && nx < w && ny >= 0 && ny < h && state[size_t(ny * w + nx)] == 1) {
                        state[size_t(ny * w + nx)] = 2;
                        todo.push_back(ny * w + nx);
                    }
        }
        out.push_back(g);
    }
    return out;
}

std::vector<uint8_t> slow_changed(const Gray& a, const Gray& b) {
    const long w = a.width, h = a.height;
    std::vector<uint8_t> out;
    for (long y = 0; y < h; ++y)
        for (long x = 0; x < w; ++x) {
            int s = 0;
            for (long ny = y - 1; ny <= y + 1; ++ny)
                for (long nx = x - 1; nx <= x + 1; ++nx)
                    if (nx >= 0 && nx < w && ny >= 0 && ny < h)
                        s += int{a.bytes[size_t(ny * w + nx)]} - int{b.bytes[size_t(ny * w + nx)]};
            out.push_back(s >= 289 || s <= -289);
        }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    const uint32_t w = in.byte() % 25, h = in.byte() % 25;
    const uint8_t shape = in.byte();
    // Mostly well-formed pictures; now and then a size or a byte count that does not fit.
    const int off_a = shape % 16 == 1 ? -1 : shape % 16 == 2 ? 1 : 0;
    const int off_b = shape % 16 == 3 ? -1 : 0;
    const uint32_t wb = shape % 16 == 4 ? w + 1 : w;
    const Gray a = in.picture(w, h, off_a);
    const Gray b = in.picture(wb, h, off_b);
    const uint32_t wm = (shape >> 4) % 4 == 1 ? w + 1 : w;
    const Gray mask = (shape >> 4) % 4 == 0 ? Gray{} : in.picture(wm, h, (shape >> 6) == 1 ? -3 : 0);

    const auto got = mcp::act::groups(a, b, mask);
    CHECK(got.has_value() == fits(a, b));
    CHECK(mcp::act::moved(a, b, mask) ==
          (!got || std::any_of(got->begin(), got->end(), mcp::act::big)));
    if (got) CHECK(*got == slow_groups(a, b, mask));

    const auto flags = mcp::act::changed(a, b);
    const bool same_size = a.width == b.width && a.height == b.height && a.bytes.size() == b.bytes.size();
    if (flags && (a.width == 0 || a.height == 0)) CHECK(flags->empty());
    else if (flags) CHECK(*flags == slow_changed(a, b));
    else CHECK(!same_size || a.bytes.size() != size_t{a.width} * a.height);
    return 0;
}
