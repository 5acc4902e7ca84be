// The application's active state on GTK under Xvfb: moving between its own windows is no change,
// focus leaving them all is, coming back is, and a released watch hears nothing more.
#include <gtest/gtest.h>

#include <vector>

#include "clip/gtk_display.h"
#include "platform/gtk_app_active.h"

// Xlib's macros (None and others) clash with gtest's names: last.
#include <gdk/gdkx.h>

namespace {

using cliptest::gtk_display;
using cliptest::run_gtk_until;

class GtkAppActive : public ::testing::Test {
  protected:
    void SetUp() override {
        if (gtk_display().empty()) GTEST_SKIP() << "no X server for GTK";
        for (GtkWidget*& w : windows_) {
            w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
            gtk_window_set_default_size(GTK_WINDOW(w), 100, 100);
            gtk_widget_show(w);
        }
        ASSERT_TRUE(run_gtk_until([&] {
            return gtk_widget_get_mapped(windows_[0]) && gtk_widget_get_mapped(windows_[1]);
        }));
    }
    void TearDown() override {
        for (GtkWidget* w : windows_)
            if (w != nullptr) gtk_widget_destroy(w);
    }
    bool activate(int i) {
        gtk_window_present(GTK_WINDOW(windows_[i]));
        return run_gtk_until([&] { return gtk_window_is_active(GTK_WINDOW(windows_[i])); });
    }
    // The keyboard focus goes to no window of this process.
    void focus_elsewhere() {
        Display* x = gdk_x11_display_get_xdisplay(gdk_display_get_default());
        XSetInputFocus(x, None, RevertToNone, CurrentTime);
        XFlush(x);
    }
    void settle() {
        run_gtk_until([] { return false; }, 0.3);
    }

    GtkWidget* windows_[2] = {nullptr, nullptr};
};

TEST_F(GtkAppActive, OnlyLeavingAllItsWindowsCounts) {
    std::vector<bool> changes;
    auto watch = platform::watch_gtk_app_active([&](bool active) { changes.push_back(active); });
    ASSERT_TRUE(activate(0));
    ASSERT_TRUE(activate(1));
    settle();
    EXPECT_EQ(std::vector<bool>{}, changes);  // it was active all along

    focus_elsewhere();
    ASSERT_TRUE(run_gtk_until([&] { return !changes.empty(); }));
    EXPECT_EQ(std::vector<bool>{false}, changes);
    ASSERT_TRUE(activate(0));
    ASSERT_TRUE(run_gtk_until([&] { return changes.size() == 2; }));
    EXPECT_TRUE(changes[1]);

    watch.reset();
    focus_elsewhere();
    ASSERT_TRUE(run_gtk_until([&] { return !gtk_window_is_active(GTK_WINDOW(windows_[0])); }));
    settle();
    EXPECT_EQ(2u, changes.size());
}

}  // namespace
