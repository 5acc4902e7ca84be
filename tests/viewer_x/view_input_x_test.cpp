// The GTK picture view's input under a private X server: key codes, buttons and relative moves
// made with XTest (key codes, not keysyms, so nothing adds modifiers) reach the host's endpoint
// as the right usages, buttons and deltas.
#include "view_x_fixture.h"

namespace viewer_test {
namespace {

using Stroke = std::pair<uint32_t, uint32_t>;

TEST_F(ViewOnX, LeftAndRightModifiersAndKeysArriveAsTheirUsages) {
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

TEST_F(ViewOnX, SideButtonsArriveAsButtonsFourAndFiveAtThePointer) {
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

TEST_F(ViewOnX, ACapturedPointerSendsRelativeMoves) {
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
