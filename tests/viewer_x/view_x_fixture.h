#pragma once
// A viewer context whose view is the GTK widget, in a window on a private X server (GTK runs on
// this test's thread); the viewer's jobs and the simulated network run as GTK's loop is pumped.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <utility>
#include <vector>

#include "clip/gtk_display.h"
#include "platform/gtk_view_widget.h"
#include "viewer_fixture.h"
// X's headers last: their macros clash with names above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace viewer_test {

class ViewOnX : public ViewerFixture {
  protected:
    void SetUp() override {
        ASSERT_FALSE(cliptest::gtk_display().empty()) << "no private X server with GTK";
        ViewerFixture::SetUp();
        desk::ViewerPlatform p = platform();
        p.view_widget = [] { return platform::make_gtk_view_widget(); };
        desk::zv_use_platform(p);
        x_ = XOpenDisplay(cliptest::gtk_display().c_str());
        ASSERT_NE(x_, nullptr);
    }
    void TearDown() override {
        ViewerFixture::TearDown();
        if (window_ != nullptr) gtk_widget_destroy(window_);
        pump_until([] { return false; }, 0.05);
        if (x_ != nullptr) XCloseDisplay(x_);
    }

    // A shown window with the view over all of it, a 1280 x 720 picture, the pointer inside and
    // the keyboard focus on the view.
    zv* view_with_focus(int left = 0) {
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window_), 1280, 720);
        gtk_window_move(GTK_WINDOW(window_), left, 0);
        gtk_widget_show_all(window_);
        EXPECT_TRUE(pump_until([&] { return gtk_widget_get_mapped(window_); }));
        zv* v = make_viewer();
        zv_show(v, window_, 0, 0, 1280, 720);
        bring_up();
        feed(1, key_frame(1280, 720, 7));
        pump_until([] { return false; }, 0.2);
        XTestFakeMotionEvent(x_, 0, left + 200, 200, 0);
        XSetInputFocus(x_, gdk_x11_window_get_xid(gtk_widget_get_window(window_)),
                       RevertToPointerRoot, CurrentTime);
        XSync(x_, False);
        EXPECT_TRUE(pump_until([&] {
            zv_focus(v);
            return v->view->widget().has_focus() && v->view->widget().window_active();
        }));
        host_seen.inputs.clear();
        return v;
    }

    // Runs GTK's loop, the viewer's jobs and the network (step_us of virtual time a turn) until
    // pred holds.
    bool pump_until(const std::function<bool()>& pred, double seconds = 10,
                    uint64_t step_us = 1000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!pred()) {
            if (std::chrono::steady_clock::now() >= end) return false;
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            run(step_us);
            g_usleep(500);
        }
        return true;
    }
    void keys(std::initializer_list<std::pair<int, bool>> codes) {
        for (auto [code, down] : codes) XTestFakeKeyEvent(x_, unsigned(code), down, 0);
        XSync(x_, False);
    }

    Display* x_ = nullptr;
    GtkWidget* window_ = nullptr;
};

}  // namespace viewer_test
