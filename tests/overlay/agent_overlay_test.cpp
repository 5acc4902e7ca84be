// The agent overlay: what its model shows over time (fades, the first pointing, moves, refits,
// reduced motion), and its cairo drawing at fixed times against golden pictures.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "desk/agent_overlay.h"
#include "desk/overlay_cairo.h"
#include "support/build_path.h"

// fontconfig keeps its caches for the process's life; leaks whose stacks pass only through it are
// not ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace {

using desk::AgentOverlay;

AgentOverlay laid_out() {
    AgentOverlay m;
    m.layout({10, 20, 640, 360}, 1280);  // half size: a remote pixel is half a point
    return m;
}

TEST(AgentOverlayModel, OnOffAndFreshness) {
    AgentOverlay m = laid_out();
    EXPECT_TRUE(m.agent_on(true, false, 0));
    EXPECT_FALSE(m.agent_on(true, false, 1));   // the same flags change nothing
    EXPECT_NEAR(0.4, m.glow_opacity(1), 1e-9);  // on, not fresh
    EXPECT_GT(m.glow_opacity(0.3), 0.0);
    EXPECT_LT(m.glow_opacity(0.3), 0.4);
    EXPECT_TRUE(m.agent_on(true, true, 2));
    EXPECT_NEAR(1.0, m.glow_opacity(2.6), 1e-9);
    EXPECT_EQ(0, m.pointer_opacity(3));       // has not pointed yet
    EXPECT_NEAR(25.2, m.edge_depth(), 1e-9);  // 360 x 0.07
    m.agent_on(false, false, 4);
    EXPECT_NEAR(0, m.glow_opacity(4.3), 1e-9);
    EXPECT_FALSE(m.animating(4.3));
}

TEST(AgentOverlayModel, PointingMovesAndRefits) {
    AgentOverlay m = laid_out();
    m.agent_at(5, 5, false, 0);  // off: ignored
    m.agent_on(true, true, 0);
    m.agent_at(100, 60, false, 1);
    // The first pointing fades in where it points, without a move.
    EXPECT_NEAR(10 + 100.5 * 0.5, m.pointer_at(1.05).x, 1e-9);
    EXPECT_GT(m.pointer_opacity(1.1), 0.0);
    EXPECT_NEAR(1.0, m.pointer_opacity(1.3), 1e-9);
    // Half a point or less does not animate; more moves from where it shows.
    m.agent_at(101, 60, false, 2);
    EXPECT_NEAR(10 + 101.5 * 0.5, m.pointer_at(2.01).x, 1e-9);
    m.agent_at(500, 60, true, 3);
    const double mid = m.pointer_at(3.1).x;
    EXPECT_GT(mid, 10 + 101.5 * 0.5);
    EXPECT_LT(mid, 10 + 500.5 * 0.5);
    ASSERT_TRUE(m.ripple(3.2).has_value());
    EXPECT_FALSE(m.ripple(3.5).has_value());
    // A refit keeps the pointer on the centre of the same remote pixel.
    m.layout({0, 0, 1280, 720}, 1280);
    EXPECT_NEAR(500.5, m.pointer_at(4).x, 1e-9);
    EXPECT_NEAR(60.5, m.pointer_at(4).y, 1e-9);
    // Off forgets the pointer: the next pointing fades in again.
    m.agent_on(false, false, 5);
    m.agent_on(true, true, 6);
    EXPECT_EQ(0, m.pointer_opacity(7));
}

TEST(AgentOverlayModel, ReducedMotionShowsWithoutAnimations) {
    AgentOverlay m = laid_out();
    m.set_reduced_motion(true);
    m.agent_on(true, true, 0);
    m.agent_at(10, 10, false, 1);
    m.agent_at(400, 300, true, 2);
    EXPECT_NEAR(10 + 400.5 * 0.5, m.pointer_at(2.01).x, 1e-9);  // no move
    EXPECT_FALSE(m.ripple(2.1).has_value());
    EXPECT_EQ(1.0, m.edge_opacity(5));
    EXPECT_FALSE(m.animating(5));  // nothing breathes
    const auto end = m.edge_end(AgentOverlay::kTop, 0.1);
    EXPECT_NEAR(0.92, end.x, 1e-9);  // the full reach at once
}

// Golden pictures: regenerated with HALVANE_WRITE_GOLDEN=1.
void expect_golden(cairo_surface_t* s, const char* name) {
    const std::string path = std::string(HALVANE_VECTORS_DIR) + "/" + name;
    cairo_surface_flush(s);
    if (std::getenv("HALVANE_WRITE_GOLDEN") != nullptr) {
        ASSERT_EQ(CAIRO_STATUS_SUCCESS, cairo_surface_write_to_png(s, path.c_str()));
        return;
    }
    cairo_surface_t* want = cairo_image_surface_create_from_png(path.c_str());
    ASSERT_EQ(CAIRO_STATUS_SUCCESS, cairo_surface_status(want)) << path;
    const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    ASSERT_EQ(w, cairo_image_surface_get_width(want));
    ASSERT_EQ(h, cairo_image_surface_get_height(want));
    const uint8_t* a = cairo_image_surface_get_data(s);
    const uint8_t* b = cairo_image_surface_get_data(want);
    const int sa = cairo_image_surface_get_stride(s), sb = cairo_image_surface_get_stride(want);
    int off = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * 4; x += 4) {
            int most = 0;
            for (int c = 0; c < 4; ++c)
                most = std::max(most, std::abs(a[y * sa + x + c] - b[y * sb + x + c]));
            off += most > 24 ? 1 : 0;
        }
    // Anti-aliasing and glyph rasterising may move a few edge pixels.
    EXPECT_LE(off, w * h / 200) << name;
    cairo_surface_destroy(want);
}

void draw(AgentOverlay& m, double t, const char* golden) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 320, 200);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 0.5, 0.5, 0.5);  // the picture
    cairo_paint(cr);
    desk::draw_agent_overlay(cr, m, t, "DejaVu Sans");
    cairo_destroy(cr);
    expect_golden(s, golden);
    cairo_surface_destroy(s);
}

TEST(AgentOverlayDrawing, OnRippleAndOff) {
    AgentOverlay m;
    m.layout({0, 0, 320, 200}, 640);
    m.named("claude-code");
    m.agent_on(true, true, 0);
    m.agent_at(200, 120, false, 1);
    draw(m, 2, "agent_overlay_on.png");
    m.agent_at(400, 200, true, 3);
    draw(m, 3.2, "agent_overlay_ripple.png");
    m.agent_on(false, false, 4);
    draw(m, 4.5, "agent_overlay_off.png");
}

}  // namespace
