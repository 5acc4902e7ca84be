// The XTest input poster against the test desktop on a private Xvfb: keys by key code, characters
// on the layout and on spare key codes, buttons, scrolling and moves reach the focused window in
// order, and no spare key code stays bound once the poster is gone.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/linux_host.h"
#include "support/build_path.h"
#include "support/xvfb_server.h"
#include "tool_process.h"
// Xlib's macros clash with gtest's names: after it.
#include <X11/Xlib.h>

namespace {

using namespace std::chrono_literals;

bool starts_with(const std::string& s, const char* p) {
    return s.rfind(p, 0) == 0;
}

std::vector<KeySym> keymap(Display* d) {
    int min = 0, max = 0, per = 0;
    XDisplayKeycodes(d, &min, &max);
    KeySym* map = XGetKeyboardMapping(d, KeyCode(min), max - min + 1, &per);
    std::vector<KeySym> out(map, map + size_t(max - min + 1) * size_t(per));
    XFree(map);
    return out;
}

TEST(X11Input, EverythingPostedReachesTheFocusedWindowInOrder) {
    test_support::XvfbServer xvfb({.width = 640, .height = 480});
    ASSERT_TRUE(xvfb.ok()) << xvfb.error();
    itest::ToolProcess desk(HALVANE_TESTDESK_BIN, {"--display", xvfb.display()}, {}, "");
    ASSERT_EQ(desk.wait_line([](const std::string& l) { return starts_with(l, "ready "); }, 20s),
              "ready 640x480");
    Display* d = XOpenDisplay(xvfb.display().c_str());
    ASSERT_NE(d, nullptr);
    const std::vector<KeySym> before = keymap(d);
    {
        auto poster = platform::make_x11_input_poster(xvfb.display());
        ASSERT_TRUE(poster->can_control());
        poster->key(38, true);
        poster->key(38, false);
        for (uint32_t c : {uint32_t('A'), 0xE9u, 0x20ACu, 0x1F600u}) poster->text(c);
        poster->move_to({100, 120});
        using B = platform::PointerButton;
        for (B b : {B::kLeft, B::kMiddle, B::kRight, B::kBack, B::kForward}) {
            poster->button(b, true);
            poster->button(b, false);
        }
        poster->scroll(0, 1);
        poster->scroll(0, -1);
        poster->scroll(1, 0);
        poster->scroll(-1, 0);
        poster->move_to({321, 222});
        EXPECT_EQ(poster->pointer(), (platform::ScreenPoint{321, 222}));
        poster->key(9, true);  // Escape marks the end
        poster->key(9, false);
        ASSERT_FALSE(
            desk.wait_line([](const std::string& l) { return l == "key-release Escape U+001B"; },
                           10s)
                .empty());
        EXPECT_EQ(poster->pointer(), (platform::ScreenPoint{321, 222}));
    }
    std::vector<std::string> got;
    for (const auto& l : desk.lines()) {
        if (starts_with(l, "key-press") || starts_with(l, "button-press")) got.push_back(l);
    }
    const std::vector<std::string> want = {
        "key-press a U+0061",      "key-press Shift_L U+0000",  "key-press A U+0041",
        "key-press eacute U+00E9", "key-press EuroSign U+20AC", "key-press U0001F600 U+1F600",
        "button-press 1 100 120",  "button-press 2 100 120",    "button-press 3 100 120",
        "button-press 8 100 120",  "button-press 9 100 120",    "button-press 4 100 120",
        "button-press 5 100 120",  "button-press 7 100 120",    "button-press 6 100 120",
        "key-press Escape U+001B"};
    EXPECT_EQ(got, want);
    EXPECT_EQ(keymap(d), before);  // the spare key codes are unbound again
    XCloseDisplay(d);
}

}  // namespace
