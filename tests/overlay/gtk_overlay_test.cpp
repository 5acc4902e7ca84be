// The GTK picture view's overlay under Xvfb: drawn with the view, followed frame by frame only
// while it animates, and the desktop's animation setting read as reduced motion. The view's
// pixels, read back from the X server: a picture that fills its rectangle pixel for pixel goes
// into the window as it is handed over, without hiding what GTK stacks above the view; scaled,
// shaped, see-through and overlaid pictures wait for GTK's paint and show the same way.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "clip/gtk_display.h"
#include "platform/gtk_view_widget.h"

namespace {

using cliptest::gtk_display;
using cliptest::run_gtk_until;

// An overlay that says whether it moves as the test likes and counts what the widget asks.
class CountingOverlay final : public platform::ViewOverlay {
  public:
    void draw(void* context) override {
        ++draws;
        contexts_seen += context != nullptr ? 1 : 0;
    }
    bool animating() const override { return moving; }
    std::vector<platform::Rect> parts() const override {
        ++asked;
        return {{10, 10, 20, 20}};
    }
    bool moving = true;
    int draws = 0, contexts_seen = 0;
    mutable int asked = 0;
};

constexpr uint32_t kBlue = 0x2040c0, kRed = 0xff0000, kBlack = 0;

std::shared_ptr<const platform::Picture> flat(int w, int h, uint32_t rgb) {
    auto p = std::make_shared<platform::Picture>();
    p->width = w;
    p->height = h;
    p->stride = w * 4;
    p->bgra.resize(size_t(p->stride) * size_t(h));
    for (size_t i = 0; i < p->bgra.size(); i += 4) {
        p->bgra[i] = uint8_t(rgb);
        p->bgra[i + 1] = uint8_t(rgb >> 8);
        p->bgra[i + 2] = uint8_t(rgb >> 16);
        p->bgra[i + 3] = 0xff;
    }
    return p;
}

class DrawsNothing final : public platform::ViewOverlay {
  public:
    void draw(void*) override {}
    bool animating() const override { return false; }
    std::vector<platform::Rect> parts() const override { return {}; }
};

// The window's pixel as 0xRRGGBB, straight from the X server.
uint32_t pixel(GtkWidget* window, int x, int y) {
    Display* dpy = gdk_x11_display_get_xdisplay(gtk_widget_get_display(window));
    XImage* im = XGetImage(dpy, gdk_x11_window_get_xid(gtk_widget_get_window(window)), x, y, 1, 1,
                           AllPlanes, ZPixmap);
    if (im == nullptr) return 0xdeadbeef;
    const uint32_t v = uint32_t(XGetPixel(im, 0, 0)) & 0xffffff;
    XDestroyImage(im);
    return v;
}

class GtkOverlay : public ::testing::Test {
  protected:
    void SetUp() override {
        if (gtk_display().empty()) GTEST_SKIP() << "no X server for GTK";
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window_), 320, 200);
        widget_ = platform::make_gtk_view_widget();
        widget_->attach(window_);
        widget_->set_frame({0, 0, 320, 200});
        widget_->set_visible(true);
        gtk_widget_show_all(window_);
        ASSERT_TRUE(run_gtk_until([&] { return gtk_widget_get_mapped(window_); }));
    }
    void TearDown() override {
        widget_.reset();
        if (window_ != nullptr) gtk_widget_destroy(window_);
    }
    // Frames go by: the main context runs for a while.
    void frames(double seconds = 0.2) {
        run_gtk_until([] { return false; }, seconds);
    }

    GtkWidget* window_ = nullptr;
    std::unique_ptr<platform::ViewWidget> widget_;
};

TEST_F(GtkOverlay, TheOverlayIsFollowedOnlyWhileItAnimates) {
    auto overlay = std::make_shared<CountingOverlay>();
    widget_->set_overlay(overlay);
    ASSERT_TRUE(run_gtk_until([&] { return overlay->asked >= 3 && overlay->draws >= 2; }));
    EXPECT_EQ(overlay->draws, overlay->contexts_seen);

    overlay->moving = false;
    frames();
    const int asked = overlay->asked, draws = overlay->draws;
    frames();
    EXPECT_EQ(asked, overlay->asked);  // no more ticks
    EXPECT_EQ(draws, overlay->draws);

    // A change while still is drawn once, without ticks.
    widget_->overlay_changed();
    ASSERT_TRUE(run_gtk_until([&] { return overlay->draws > draws; }));
    frames();
    EXPECT_EQ(asked, overlay->asked);

    // Moving again starts following again.
    overlay->moving = true;
    widget_->overlay_changed();
    EXPECT_TRUE(run_gtk_until([&] { return overlay->asked > asked + 2; }));
    widget_->set_overlay(nullptr);
    frames();
}

TEST_F(GtkOverlay, ReducedMotionIsTheDesktopsAnimationsSwitchedOff) {
    GtkSettings* settings = gtk_widget_get_settings(window_);
    for (const gboolean animations : {gboolean(FALSE), gboolean(TRUE)}) {
        SCOPED_TRACE(animations);
        g_object_set(settings, "gtk-enable-animations", animations, nullptr);
        EXPECT_EQ(animations == FALSE, widget_->reduced_motion());
    }
}

TEST_F(GtkOverlay, APictureThatFillsItsRectangleShowsAsItIsHandedOver) {
    widget_->set_placement({40, 20, 240, 160}, platform::PictureFilter::kNearest);
    frames();
    widget_->set_contents(flat(240, 160, kBlue));
    // No turn of the main loop: the picture is in the window already.
    EXPECT_EQ(pixel(window_, 40, 20), kBlue);
    EXPECT_EQ(pixel(window_, 279, 179), kBlue);
    EXPECT_EQ(pixel(window_, 20, 100), kBlack);  // the letterbox stays
    EXPECT_EQ(pixel(window_, 300, 100), kBlack);
    widget_->set_contents(flat(240, 160, kRed));
    EXPECT_EQ(pixel(window_, 160, 100), kRed);
}

TEST_F(GtkOverlay, WhatGtkStacksAboveTheViewKeepsItsPixels) {
    widget_->set_placement({0, 0, 320, 200}, platform::PictureFilter::kNearest);
    // A red square above the view, in the same overlay.
    GtkWidget* above = gtk_drawing_area_new();
    gtk_widget_set_halign(above, GTK_ALIGN_START);
    gtk_widget_set_valign(above, GTK_ALIGN_START);
    gtk_widget_set_size_request(above, 50, 50);
    g_signal_connect(above, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) -> gboolean {
                         cairo_set_source_rgb(cr, 1, 0, 0);
                         cairo_paint(cr);
                         return TRUE;
                     }),
                     nullptr);
    // GtkOverlay is also the name of another test fixture of this binary.
    gtk_overlay_add_overlay(reinterpret_cast<::GtkOverlay*>(gtk_bin_get_child(GTK_BIN(window_))),
                            above);
    gtk_widget_show(above);
    frames();
    ASSERT_EQ(pixel(window_, 10, 10), kRed);
    for (int i = 0; i < 3; ++i) {
        widget_->set_contents(flat(320, 200, i % 2 == 0 ? kBlue : kBlack));
        EXPECT_EQ(pixel(window_, 10, 10), kRed);
        frames();
        EXPECT_EQ(pixel(window_, 10, 10), kRed);
        EXPECT_EQ(pixel(window_, 49, 49), kRed);
        EXPECT_EQ(pixel(window_, 100, 100), i % 2 == 0 ? kBlue : kBlack);
    }
}

// Scaled, shaped, see-through or overlaid: GTK paints it on its next frame, with the same result.
TEST_F(GtkOverlay, OtherPicturesShowOnGtksNextPaint) {
    struct Case {
        const char* what;
        std::function<void(platform::ViewWidget&)> set;
    };
    const Case cases[] = {
        {"scaled",
         [](platform::ViewWidget& w) {
             w.set_placement({0, 0, 320, 200}, platform::PictureFilter::kNearest);
         }},
        {"shaped",
         [](platform::ViewWidget& w) {
             const platform::ShapePath shape{{{{0, 0, 320, 200}, {0, 0, 0, 0}}}};
             w.set_shape(&shape);
         }},
        {"see-through", [](platform::ViewWidget& w) { w.set_opacity(0.999); }},
        {"overlaid",
         [](platform::ViewWidget& w) { w.set_overlay(std::make_shared<DrawsNothing>()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        widget_->set_placement({0, 0, 320, 200}, platform::PictureFilter::kNearest);
        widget_->set_shape(nullptr);
        widget_->set_opacity(1);
        widget_->set_overlay(nullptr);
        widget_->set_contents(flat(320, 200, kBlack));
        frames();
        c.set(*widget_);
        const bool scaled = std::string(c.what) == "scaled";
        widget_->set_contents(flat(scaled ? 160 : 320, scaled ? 100 : 200, kRed));
        frames();
        const uint32_t got = pixel(window_, 160, 100);
        for (int shift : {0, 8, 16})  // see-through lets a trace of the background in
            EXPECT_NEAR(int((got >> shift) & 0xff), int((kRed >> shift) & 0xff), 2)
                << std::hex << got;
    }
}

}  // namespace
