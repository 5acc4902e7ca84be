#pragma once
// Small gray pictures for the settling and landing tests.
#include <cstdint>

#include "mcp/engine/picture.h"

namespace runner_test {

inline mcp::engine::Gray flat(uint32_t w, uint32_t h, uint8_t v) {
    return {std::vector<uint8_t>(size_t{w} * h, v), w, h};
}

// `g` with the box [x0, x1) × [y0, y1) painted `v`.
inline mcp::engine::Gray block(mcp::engine::Gray g, uint32_t x0, uint32_t y0, uint32_t x1,
                               uint32_t y1, uint8_t v) {
    for (uint32_t y = y0; y < y1 && y < g.height; ++y)
        for (uint32_t x = x0; x < x1 && x < g.width; ++x) g.bytes[size_t{y} * g.width + x] = v;
    return g;
}

}  // namespace runner_test
