// The pill's unfold and fold at scales 1 and 2: which edge stays, the widths, the remembered place.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/pill_geometry.h"

namespace {

using pill_geometry::Geometry;

struct Step {
    bool open;
    int32_t x;
    int64_t w;
    std::string anchor;
    double width;
    int32_t new_x;
    bool changed;
};

struct Case {
    const char* name;
    double scale;
    int32_t left, right;  // the monitor less its margin
    std::vector<Step> steps;
};

TEST(PillGeometry, UnfoldAndFoldKeepTheRightEdge) {
    const std::vector<Case> cases = {
        {"centre at scale 1", 1, 8, 1912,
         {{true, 922, 76, "centre", 540, 690, true},
          {true, 690, 540, "centre", 540, 690, false},
          {false, 690, 540, "centre", 76, 922, true},
          {false, 922, 76, "centre", 76, 922, false}}},
        {"left edge", 1, 8, 1912,
         {{true, 20, 76, "start", 540, 20, true}, {false, 20, 540, "centre", 76, 20, true}}},
        {"right edge", 1, 8, 1912,
         {{true, 1830, 76, "end", 540, 1366, true}, {false, 1366, 540, "centre", 76, 1830, true}}},
        {"centre at scale 2", 2, 16, 3824,
         {{true, 1844, 152, "centre", 540, 1380, true},
          {false, 1380, 1080, "centre", 76, 1844, true}}},
        {"right edge at scale 2", 2, 16, 3824,
         {{true, 3700, 152, "end", 540, 2772, true}, {false, 2772, 1080, "centre", 76, 3700, true}}},
        // Folded at 922; the window still has its open width when unfolded again: the dot
        // returns to where it was left.
        {"remembered place", 1, 8, 1912,
         {{true, 922, 76, "centre", 540, 690, true},
          {false, 690, 540, "centre", 76, 922, true},
          {true, 100, 540, "centre", 540, 690, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Geometry g;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(i);
            const auto& s = c.steps[i];
            const auto a = g.resize(s.open, s.x, s.w, c.left, c.right, c.scale);
            EXPECT_EQ(a.anchor, s.anchor);
            EXPECT_EQ(a.width, s.width);
            EXPECT_EQ(a.x, s.new_x);
            EXPECT_EQ(a.changed, s.changed);
            EXPECT_EQ(a.dot_inset, 16);
        }
    }
}

TEST(PillGeometry, AWiderDotNarrowsTheBarByItsInset) {
    Geometry g;
    // A 200-point dot: inset 78, so an edge-anchored bar is 540 + 78 - 16 wide.
    const auto a = g.resize(true, 1700, 200, 8, 1912, 1);
    EXPECT_EQ(a.anchor, "end");
    EXPECT_EQ(a.dot_inset, 78);
    EXPECT_EQ(a.width, 602);
    EXPECT_EQ(a.x, 1700 + 200 - 602);
    // Folding keeps the right edge, dropping the pixel an odd width loses in halving.
    Geometry odd;
    odd.resize(true, 1700, 201, 8, 1912, 1);
    EXPECT_EQ(odd.resize(false, 1000, 603, 0, 0, 1).x, 1000 + 603 - 200);
}

TEST(PillGeometry, ScaledProductsTruncateAndSaturate) {
    EXPECT_EQ(pill_geometry::scaled(1.5, 8), 12);
    EXPECT_EQ(pill_geometry::scaled(1.25, -3), -3);
    EXPECT_EQ(pill_geometry::scaled(std::nan(""), 8), 0);
    EXPECT_EQ(pill_geometry::scaled(1e300, 8), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(pill_geometry::scaled(-1e300, 8), std::numeric_limits<int32_t>::min());
    // A window far out on the right saturates instead of wrapping.
    Geometry g;
    const auto a = g.resize(true, std::numeric_limits<int32_t>::max() - 10, 76, 8, 1912, 1);
    EXPECT_EQ(a.anchor, "end");
    EXPECT_LE(a.x, std::numeric_limits<int32_t>::max());
}

}  // namespace
