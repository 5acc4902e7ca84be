// The picture view's geometry: placement and pre-scale targets, holes in the shape, the pointer
// rectangles around holes, and view points mapped to remote pixels.
#include <gtest/gtest.h>

#include <cmath>

#include "desk/still_tiles.h"
#include "desk/view_geometry.h"

namespace {

using desk::Rect;
using desk::Size;
using platform::PictureFilter;

// Sizes are in points, and scale gives device pixels per point. Fitting 2560 x 1600 into 1280 x
// 720 takes the smaller of 0.5 and 0.45, giving 1152 x 720 with (1280 - 1152) / 2 = 64 points at
// the left. In the last row the height limits the fit to about 1821.8 pixels wide, yet the target
// takes the full 960 x 1.9 = 1824.
TEST(ViewGeometry, PlacementAndPreScaleTarget) {
    struct Case {
        const char* name;
        int w, h;
        Size bounds;
        double scale;
        Rect want;
        // True when the picture's pixels are close enough to the device's to be shown unscaled.
        // These rows expect an empty target, so feeding a pre-scaled surface back in asks for no
        // second scaling.
        bool exact;
        desk::Target target;
    };
    const Case cases[] = {
        {"half the device size at scale 2", 1920, 1080, {960, 540}, 2, {0, 0, 960, 540}, true, {}},
        {"wider view: centred on whole pixels",
         1920,
         1080,
         {1000, 540},
         2,
         {20, 0, 960, 540},
         true,
         {}},
        {"two pixels off: still exact", 1922, 1080, {960, 540}, 2, {-0.5, 0, 961, 540}, true, {}},
        {"reduced at scale 1", 2560, 1600, {1280, 720}, 1, {64, 0, 1152, 720}, false, {1152, 720}},
        {"the pre-scaled surface itself", 1152, 720, {1280, 720}, 1, {64, 0, 1152, 720}, true, {}},
        {"taller view", 1920, 1080, {800, 600}, 2, {0, 75, 800, 450}, false, {1600, 900}},
        {"enlarged", 640, 360, {1280, 720}, 1, {0, 0, 1280, 720}, false, {1280, 720}},
        {"snapped to the device size", 1923, 1083, {960, 540}, 1.9, {}, false, {1824, 1026}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto p = desk::place_for(c.w, c.h, c.bounds, c.scale);
        // A row without a wanted rectangle, such as the snapped one, checks the target alone.
        if (c.want.w > 0) {
            EXPECT_EQ(c.want, p.rect);
            EXPECT_EQ(c.exact, p.exact);
        }
        const auto t = desk::fit_target(c.w, c.h, c.bounds, c.scale);
        // A 0 x 0 target still counts as a value and means no pre-scaling; no value at all is the
        // answer for empty sides.
        ASSERT_TRUE(t.has_value());
        EXPECT_EQ(c.target.w, t->w);
        EXPECT_EQ(c.target.h, t->h);
    }
}

TEST(ViewGeometry, EmptySidesFillTheBoundsAndAskForNothing) {
    EXPECT_EQ((Rect{0, 0, 800, 600}), desk::place_for(0, 1080, {800, 600}, 1).rect);
    EXPECT_EQ((Rect{0, 0, 0, 600}), desk::place_for(1920, 1080, {0, 600}, 1).rect);
    EXPECT_FALSE(desk::fit_target(1920, 0, {800, 600}, 1));
    EXPECT_FALSE(desk::fit_target(1920, 1080, {800, 0}, 2));
    // No window: one device pixel per point.
    EXPECT_TRUE(desk::place_for(800, 600, {800, 600}, 0).exact);
}

// Reducing by four gives the hint, reducing by exactly two does not. An exact picture takes
// kNearest even when the hint is set.
TEST(ViewGeometry, FilterFollowsExactnessAndStrongReduction) {
    EXPECT_TRUE(desk::minification_hint(3840, 2160, {960, 540}, 1));
    EXPECT_FALSE(desk::minification_hint(1920, 1080, {960, 540}, 1));
    EXPECT_FALSE(desk::minification_hint(0, 1080, {960, 540}, 1));
    EXPECT_EQ(PictureFilter::kNearest, desk::picture_filter(true, true));
    EXPECT_EQ(PictureFilter::kGood, desk::picture_filter(false, true));
    EXPECT_EQ(PictureFilter::kBilinear, desk::picture_filter(false, false));
}

// No path means no mask is needed. Otherwise part 0 is the view's outline and the kept holes
// follow in their given order, which the index checks below rely on. A hole inside a later, larger
// one is dropped as well, and the radius list may be shorter than the hole list.
TEST(ViewGeometry, HolesCutIntoTheShape) {
    const Rect view{0, 0, 400, 300};
    const Rect a{10, 10, 50, 50}, inner{20, 20, 10, 10}, outside{500, 10, 20, 20};
    const double corners[4] = {6, 6, 6, 6};
    const double square[4] = {0, 0, 0, 0};
    struct Case {
        const char* name;
        const double* corners;
        std::vector<Rect> holes;
        std::vector<double> radii;
        bool mask;
        std::vector<Rect> cut;  // holes in the path, in order
    };
    const Case cases[] = {
        {"no holes, square corners: no mask", square, {}, {}, false, {}},
        {"no holes, no corners given: no mask", nullptr, {}, {}, false, {}},
        {"rounded corners alone", corners, {}, {}, true, {}},
        {"equal holes are cut once", square, {a, a}, {4, 8}, true, {a}},
        {"a hole inside another is not cut", square, {inner, a}, {0, 0}, true, {a}},
        {"a hole outside the bounds is ignored", square, {outside}, {3}, false, {}},
        {"a hole without a radius", square, {a}, {}, true, {a}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = desk::shape_path(c.corners, c.holes, c.radii, view);
        ASSERT_EQ(c.mask, path.has_value());
        if (!path) continue;
        ASSERT_EQ(c.cut.size() + 1, path->parts.size());
        EXPECT_EQ(view, path->parts[0].rect);
        for (size_t i = 0; i < c.cut.size(); ++i) EXPECT_EQ(c.cut[i], path->parts[i + 1].rect);
    }
    // Of two equal holes the first is kept, with its own radius.
    const auto two = desk::shape_path(square, {a, a}, {4, 8}, view);
    EXPECT_EQ(4, two->parts[1].radii[0]);
}

// The limit is half the shorter side: 300 / 2 = 150 for the outline and 10 / 2 = 5 for the hole. A
// negative radius becomes 0, while NaN ends at the upper limit. NaN compares false with
// everything, so rewriting the limit with its comparisons turned round can change that result.
TEST(ViewGeometry, RadiiAreLimitedToHalfASide) {
    const double corners[4] = {500, -3, 6, std::nan("")};
    const auto path = desk::shape_path(corners, {{0, 0, 10, 40}}, {100}, {0, 0, 400, 300});
    ASSERT_TRUE(path);
    const auto& outline = path->parts[0];
    EXPECT_EQ(150, outline.radii[0]);
    EXPECT_EQ(0, outline.radii[1]);
    EXPECT_EQ(6, outline.radii[2]);
    EXPECT_EQ(150, outline.radii[3]);
    EXPECT_EQ(5, path->parts[1].radii[0]);
}

// A hole splits the area into full-width strips above and below it and pieces beside it only as
// tall as the hole, so the results never overlap. The middle hole leaves 3000 + 6000 + 400 + 400 =
// 9800 of 10000 square points. Empty pieces are left out, and the comparison depends on the order
// of the rest.
TEST(ViewGeometry, PointerRectanglesAroundHoles) {
    const Rect area{0, 0, 100, 100};
    struct Case {
        const char* name;
        std::vector<Rect> holes;
        std::vector<Rect> want;
    };
    const Case cases[] = {
        {"no hole", {}, {area}},
        {"a hole elsewhere", {{200, 0, 10, 10}}, {area}},
        {"a hole in the middle: above, below, left, right",
         {{40, 30, 20, 10}},
         {{0, 0, 100, 30}, {0, 40, 100, 60}, {0, 30, 40, 10}, {60, 30, 40, 10}}},
        {"a hole over the top-left corner",
         {{-10, -10, 30, 20}},
         {{0, 10, 100, 90}, {20, 0, 80, 10}}},
        {"a hole over everything", {{-1, -1, 200, 200}}, {}},
        {"two holes cut in turn", {{0, 0, 100, 50}, {0, 50, 50, 50}}, {{50, 50, 50, 50}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.want, desk::cut_holes(area, c.holes));
    }
    // An empty area gives no rectangles even without a hole, so the no-hole case does not simply
    // hand the area back.
    EXPECT_TRUE(desk::cut_holes({0, 0, 0, 10}, {}).empty());
}

// Positions are divided by k and rounded down: 450.2 / 0.45 = 1000.4 gives 1000. The right and
// bottom edges lie outside, so y = 720 misses unless a button is held, when the point is clamped
// to the nearest edge pixel. The huge negative y must be limited before it becomes an int, as
// converting an out-of-range double is undefined.
TEST(ViewGeometry, PointsMapToRemotePixels) {
    // A 2560 x 1600 picture shown pre-scaled at 1152 x 720 from (64, 0): k = 0.45.
    const Rect pic{64, 0, 1152, 720};
    struct Case {
        const char* name;
        double x, y;
        bool button;
        bool hit;
        int rx, ry;
    };
    const Case cases[] = {
        {"top-left pixel", 64, 0, false, true, 0, 0},
        {"inside", 64 + 450.2, 90.2, false, true, 1000, 200},
        {"last pixel", 1215.9, 719.9, false, true, 2559, 1599},
        {"left of the picture", 10, 100, false, false, 0, 0},
        {"below the picture", 100, 720, false, false, 0, 0},
        {"left, button held: clamped", 10, 100, true, true, 0, 222},
        {"far right and down, button held", 5000, 5000, true, true, 2559, 1599},
        {"far up, button held", 700, -1e12, true, true, 1413, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting at -1, which no row expects, exposes a hit that leaves its outputs unset.
        int rx = -1, ry = -1;
        ASSERT_EQ(c.hit, desk::map_point(c.x, c.y, pic, 2560, 2560, 1600, c.button, &rx, &ry));
        if (!c.hit) continue;
        EXPECT_EQ(c.rx, rx);
        EXPECT_EQ(c.ry, ry);
    }
    int rx, ry;
    // A held button does not turn an empty remote size into a hit; there is no pixel to clamp to.
    EXPECT_FALSE(desk::map_point(100, 100, pic, 2560, 0, 1600, true, &rx, &ry));
}

// Tiles are 64 pixels a side, numbered along the rows, and a partly filled one counts: 1000 / 64
// rounds up to 16 columns and 600 / 64 to 10 rows. Tile 159 is row 9, column 15, starting at (960,
// 576) with only 40 x 24 pixels left, so code that copies tiles must use these sizes, not 64.
TEST(TileGrid, AThousandBySixHundredPicture) {
    const auto g = desk::TileGrid::of(1000, 600);
    EXPECT_EQ(16, g.cols);
    EXPECT_EQ(10, g.rows);
    EXPECT_EQ(160, g.count());
    EXPECT_EQ(40, g.tile_w(15));
    EXPECT_EQ(64, g.tile_h(15));
    EXPECT_EQ(40, g.tile_w(159));
    EXPECT_EQ(24, g.tile_h(159));
    EXPECT_EQ(960, g.tile_x(159));
    EXPECT_EQ(576, g.tile_y(159));
    EXPECT_EQ(0, desk::TileGrid::of(0, 600).count());
}

}  // namespace
