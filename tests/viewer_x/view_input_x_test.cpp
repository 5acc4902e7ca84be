// The GTK picture view's input under a private X server: key codes, buttons and relative moves
// made with XTest (key codes, not keysyms, so nothing adds modifiers) reach the host's endpoint
// as the right usages, buttons and deltas.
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
namespace {

using Stroke = std::pair<uint32_t, uint32_t>;

class ViewInputX : public ViewerFixture {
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
    zv* view_with_focus() {
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window_), 1280, 720);
        gtk_window_move(GTK_WINDOW(window_), 0, 0);
        gtk_widget_show_all(window_);
        EXPECT_TRUE(pump_until([&] { return gtk_widget_get_mapped(window_); }));
        zv* v = make_viewer();
        zv_show(v, window_, 0, 0, 1280, 720);
        bring_up();
        feed(1, key_frame(1280, 720, 7));
        pump_until([] { return false; }, 0.2);
        XTestFakeMotionEvent(x_, 0, 200, 200, 0);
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

    // Runs GTK's loop, the viewer's jobs and the network until pred holds.
    bool pump_until(const std::function<bool()>& pred, double seconds = 10) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!pred()) {
            if (std::chrono::steady_clock::now() >= end) return false;
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            run(1000);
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

TEST_F(ViewInputX, LeftAndRightModifiersAndKeysArriveAsTheirUsages) {
    view_with_focus();
    // Left Shift + A, Right Shift, Right Control, Right Alt, Left Control + C.
    keys({{50, true},
          {38, true},
          {38, false},
          {50, false},
          {62, true},
          {62, false},
          {105, true},
          {105, false},
          {108, true},
          {108, false},
          {37, true},
          {54, true},
          {54, false},
          {37, false}});
    const std::vector<Stroke> want = {{0xE1, 1}, {0x04, 1}, {0x04, 0}, {0xE1, 0}, {0xE5, 1},
                                      {0xE5, 0}, {0xE4, 1}, {0xE4, 0}, {0xE6, 1}, {0xE6, 0},
                                      {0xE0, 1}, {0x06, 1}, {0x06, 0}, {0xE0, 0}};
    EXPECT_TRUE(pump_until([&] { return host_keys().size() >= want.size(); }));
    EXPECT_EQ(want, host_keys());
}

TEST_F(ViewInputX, SideButtonsArriveAsButtonsFourAndFiveAtThePointer) {
    view_with_focus();
    for (unsigned b : {8u, 9u}) {
        XTestFakeButtonEvent(x_, b, True, 0);
        XTestFakeButtonEvent(x_, b, False, 0);
    }
    XSync(x_, False);
    EXPECT_TRUE(pump_until([&] { return host_of_type(1).size() >= 4; }));
    const auto clicks = host_of_type(1);
    ASSERT_EQ(4u, clicks.size());
    const std::vector<std::pair<uint32_t, uint32_t>> want = {{4, 1}, {4, 0}, {5, 1}, {5, 0}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(want[i], std::make_pair(clicks[i].button, clicks[i].down)) << i;
        EXPECT_EQ(200u, clicks[i].x);
        EXPECT_EQ(200u, clicks[i].y);
    }
}

TEST_F(ViewInputX, ACapturedPointerSendsRelativeMoves) {
    zv* v = view_with_focus();
    zn_ep_send_control(host, "mouse", "held");
    ASSERT_TRUE(pump_until([&] { return v->view->held; }));
    pump_until([] { return false; }, 0.2);  // the grab's own warp settles
    host_seen.inputs.clear();
    for (int i = 0; i < 3; ++i) XTestFakeRelativeMotionEvent(x_, 10, -4, 0);
    XSync(x_, False);
    int dx = 0, dy = 0;
    EXPECT_TRUE(pump_until([&] {
        dx = dy = 0;
        for (const InputEvent& e : host_of_type(5)) {
            dx += e.dx;
            dy += e.dy;
        }
        return dx >= 30;
    }));
    EXPECT_EQ(30, dx);
    EXPECT_EQ(-12, dy);
    EXPECT_TRUE(host_of_type(0).empty());  // no absolute positions while captured
    // Right Shift tapped: the pointer is let go and moves go as positions again.
    keys({{62, true}, {62, false}});
    EXPECT_TRUE(pump_until([&] { return !v->view->held; }));
}

}  // namespace
}  // namespace viewer_test
