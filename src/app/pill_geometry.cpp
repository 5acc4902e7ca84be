// The pill's unfold and fold: pixel arithmetic saturates to 32 bits, halves round toward zero.
#include "app/pill_geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pill_geometry {
namespace {

constexpr double kFolded = 76;
constexpr double kOpen = 540;
constexpr double kDot = 44;
constexpr double kGap = 16;

int32_t clamp32(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

}  // namespace

int32_t scaled(double scale, double value) {
    const double v = std::trunc(scale * value);
    if (std::isnan(v)) return 0;
    // Both bounds are checked before the cast, because converting an out-of-range double to an
    // integer is undefined.
    if (v <= std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    if (v >= std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(v);
}

Answer Geometry::resize(bool open, int32_t x, int64_t w, int32_t left, int32_t right,
                        double scale) {
    const auto inset = [this] { return (base - kDot) * 0.5; };
    // A repeated request answers from the stored state, so the open window's width is never taken
    // for base.
    if (open && anchor) return {*anchor, open_width, inset(), x, false};
    if (!open && !anchor) return {"centre", kFolded, inset(), x, false};
    if (open) {
        const double w_points = static_cast<double>(w) / scale;
        // A window still wider than base has not yet taken the last fold's size, so its x may be
        // old too; home's x replaces it if the scale is unchanged.
        if (home && w_points > base + 0.5) {
            if (home->scale == scale) x = home->x;
        } else {
            base = std::max(w_points, kFolded);
        }
        home.reset();
        const int64_t b = scaled(scale, base);
        const int64_t centre = int64_t{x} + b / 2;
        const int64_t o = scaled(scale, kOpen);
        const int64_t candidate = centre - o / 2;
        Answer out{"centre", kOpen, inset(), clamp32(candidate), true};
        // At scale 1 with x 100 and base 76, the centre is 138 and the candidate -132; with left
        // at 8 the bar keeps x 100 and grows rightwards.
        if (candidate < left || candidate + o > right) {
            out.width = kOpen + inset() - kGap;
            if (candidate < left) {
                out.anchor = "start";
                out.x = x;
            } else {
                out.anchor = "end";
                out.x = clamp32(centre + b / 2 - scaled(scale, out.width));
            }
        }
        anchor = out.anchor;
        open_width = out.width;
        return out;
    }
    const int64_t b = scaled(scale, base);
    const int64_t width = static_cast<int32_t>(w);
    int64_t nx = x;
    if (*anchor == "end") {
        // Unfolding placed the right edge at x plus twice b / 2, so folding subtracts the same
        // amount. With b 77 both use 76, and the dot returns to its exact x instead of drifting
        // one pixel.
        nx = int64_t{x} + width - 2 * (b / 2);
    } else if (*anchor != "start") {
        nx = int64_t{x} + width / 2 - b / 2;
    }
    anchor.reset();
    home = Home{clamp32(nx), scale};
    return {"centre", kFolded, inset(), clamp32(nx), true};
}

Shared& PILL_GEOMETRY() {
    static Shared shared;
    return shared;
}

}  // namespace pill_geometry
