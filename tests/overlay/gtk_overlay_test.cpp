// The GTK picture view's overlay under Xvfb: drawn with the view, followed frame by frame only
// while it animates, and the desktop's animation setting read as reduced motion.
#include <gtest/gtest.h>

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

}  // namespace
