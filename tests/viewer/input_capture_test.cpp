// The viewer's input capture on virtual time: what local keys, buttons, moves and wheel clicks
// reach the host's endpoint, modifier sync, the paste hold, the Right Shift and Caps Lock taps,
// the game mouse and the focus rules.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "desk/clip.h"
#include "desk/clip_text.h"
#include "platform/headless/clipboard.h"
#include "viewer_fixture.h"
#include "zv_input.h"

namespace viewer_test {
namespace {

using platform::ViewInput;
using platform::ViewInputKind;
using Stroke = std::pair<uint32_t, uint32_t>;  // usage, down

// X key codes of a "us" keyboard.
constexpr int kLCtrl = 37, kLShift = 50, kLSuper = 133, kRShift = 62, kRAlt = 108;
// These are key codes, while the expected strokes hold the usages sent to the host: kA (38)
// becomes 0x04, kC 0x06, kV 0x19 and kCaps 0x39.
constexpr int kA = 38, kC = 54, kV = 55, kQ = 24, kCaps = 66;
constexpr uint32_t kShift = platform::kModShift, kCtrl = platform::kModControl;

// The state is the modifier mask from before the event, as X reports it: a press of Control comes
// with 0 and its release still shows kCtrl. The time is the event's own stamp and is independent
// of the virtual clock.
ViewInput key(int code, bool down, uint32_t state = 0, uint32_t time_ms = 1000) {
    ViewInput e;
    e.kind = ViewInputKind::kKey;
    e.keycode = code;
    e.down = down;
    e.state = state;
    e.time_ms = time_ms;
    return e;
}

ViewInput pointer(ViewInputKind kind, double x, double y, int button = 0, bool down = false) {
    ViewInput e;
    e.kind = kind;
    e.x = x;
    e.y = y;
    e.button = button;
    e.down = down;
    return e;
}

// The default place, 100, 100, is what the scroll test expects back from the host.
ViewInput wheel(double lines, double x = 100, double y = 100) {
    ViewInput e = pointer(ViewInputKind::kScroll, x, y);
    e.lines = lines;
    return e;
}

ViewInput raw(double dx, double dy) {
    ViewInput e;
    e.kind = ViewInputKind::kRawMotion;
    e.dx = dx;
    e.dy = dy;
    return e;
}

// Makes an event that needs nothing but its kind, which includes a layout change as well as focus.
ViewInput focus(ViewInputKind kind) {
    ViewInput e;
    e.kind = kind;
    return e;
}

// Feeds local events to the view, runs virtual time and reads what arrived at the host's endpoint.
// host_keys() gives keys as usage and down pairs; host_of_type() picks the rest by type: 0 for
// moves to a position, 1 for buttons, 2 for the wheel and 5 for relative moves.
class InputCapture : public ViewerFixture {
  protected:
    // A viewer over the whole window showing a 1280 x 720 picture: view points are pixels.
    zv* picture_up() {
        zv* v = shown_and_up();
        feed(1, key_frame(1280, 720, 7));
        run(20'000);
        return v;
    }
    // Returns whether the view took the event; false leaves it to the window. The 20 ms that pass
    // count towards the timed rules, so tests of those call the view directly or use type().
    bool in(zv* v, const ViewInput& e) {
        const bool taken = v->view->input(e);
        run(20'000);
        return taken;
    }
    // Hands over the whole list before any time passes, so the events fall on one instant.
    void type(zv* v, std::initializer_list<ViewInput> typed) {
        for (const ViewInput& e : typed) v->view->input(e);
        run(20'000);
    }
    // Goes through the host's endpoint, so the viewer gets the control by the same way as from a
    // real session.
    void host_says(const char* name, const char* value) {
        zn_ep_send_control(host, name, value);
        run(20'000);
    }
    std::vector<std::string> lock_events() const {
        std::vector<std::string> out;
        for (const auto& e : events)
            if (e.first == "mouse-lock") out.push_back(e.second);
        return out;
    }
};

TEST(ModifierSync, WhatAnEventShows) {
    // Bit 6 is usage 0xE6, Right Alt. With kMod5 mapped to it, the result must be 0x40 alone,
    // without Left Alt.
    ViewInput altgr = key(kA, true, platform::kMod5);
    altgr.mod_masks[6] = platform::kMod5;  // a layout that makes Right Alt AltGr
    const struct {
        const char* what;
        ViewInput e;
        // Given as they are after the event: a pressed modifier already has its bit set and a
        // released one has it cleared. Where the mask shows Shift but neither key is known to be
        // down, both bits are expected, 0x02 and 0x20.
        uint32_t down;  // the modifier keys' own states (bit i: usage 0xE0 + i)
        uint32_t shown;
    } cases[] = {
        {"the Shift mask alone counts both Shift keys", key(kA, true, kShift), 0,
         1u << 1 | 1u << 5},
        {"a Shift key of its own counts alone", key(kA, true, kShift), 1u << 5, 1u << 5},
        {"a press counts before the mask shows it", key(kLCtrl, true, 0), 1u << 0, 1u << 0},
        {"a release clears the mask it set", key(kLShift, false, kShift), 0, 0},
        {"a release keeps the mask the other key holds", key(kLShift, false, kShift), 1u << 5,
         1u << 5},
        {"AltGr's own mask counts Right Alt only", altgr, 0, 1u << 6},
        {"no mask, no keys", key(kA, true, 0), 0, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(c.shown, desk::modifiers_shown(c.e, c.down)) << c.what;
}

TEST_F(InputCapture, KeysReachTheHostAsUsagesWithTheirModifiersInStep) {
    const struct {
        const char* what;
        std::vector<ViewInput> typed;
        std::vector<Stroke> sent;
    } cases[] = {
        {"Super alone goes down and up",
         {key(kLSuper, true), key(kLSuper, false, platform::kMod4)},
         {{0xE0, 1}, {0xE0, 0}}},  // towards a host that is not a Mac, Super is Control
        {"Ctrl+C",
         {key(kLCtrl, true), key(kC, true, kCtrl), key(kC, false, kCtrl),
          key(kLCtrl, false, kCtrl)},
         {{0xE0, 1}, {0x06, 1}, {0x06, 0}, {0xE0, 0}}},
        {"a Shift let go elsewhere is released at the next key",
         {key(kLShift, true), key(kA, true, 0)},
         {{0xE1, 1}, {0xE1, 0}, {0x04, 1}}},
        {"Right Alt on its own",
         {key(kRAlt, true), key(kRAlt, false, platform::kMod1)},
         {{0xE6, 1}, {0xE6, 0}}},
    };
    // One viewer serves the whole table. In the row with the lost Shift, the A event carries an
    // empty mask, so Shift is released before A goes down; otherwise the host would type a
    // capital.
    zv* v = picture_up();
    for (const auto& c : cases) {
        for (const ViewInput& e : c.typed) EXPECT_TRUE(v->view->input(e)) << c.what;
        run(20'000);
        EXPECT_EQ(c.sent, host_keys()) << c.what;
        // Some rows leave a key down. Losing focus releases it, and clearing the inputs drops that
        // release, so the next row starts with nothing held.
        in(v, focus(ViewInputKind::kFocusOut));
        host_seen.inputs.clear();
    }
}

TEST_F(InputCapture, SuperQStaysLocalAndFocusLossReleasesHeldKeys) {
    zv* v = picture_up();
    EXPECT_TRUE(in(v, key(kLSuper, true)));
    EXPECT_FALSE(in(v, key(kQ, true, platform::kMod4)));  // left to the window's shortcuts
    EXPECT_TRUE(in(v, key(kA, true, platform::kMod4)));
    in(v, focus(ViewInputKind::kFocusOut));
    // Q is missing because the view did not take it. The held keys are released with A first and
    // the modifier last.
    const std::vector<Stroke> sent = {{0xE0, 1}, {0x04, 1}, {0x04, 0}, {0xE0, 0}};
    EXPECT_EQ(sent, host_keys());
    EXPECT_EQ(0, v->input.keys_held);
    // The peak number of keys down together: Super and A, without Q.
    EXPECT_EQ(2, v->most_keys);
}

TEST_F(InputCapture, RightShiftTapLetsTheCapturedPointerGo) {
    const struct {
        const char* what;
        uint32_t release_after_ms;
        bool click_between;
        bool let_go;
    } cases[] = {
        {"0.3 s tap", 300, false, true},
        {"0.5 s is no tap", 500, false, false},
        {"a click between", 300, true, false},
    };
    zv* v = picture_up();
    record().focused = true;
    for (const auto& c : cases) {
        host_says("mouse", "held");
        ASSERT_TRUE(v->view->held) << c.what;
        // The tap is measured by event stamps: 5000 to 5300 is a tap, 5000 to 5500 is not. The
        // virtual clock moves only 20 ms per event here.
        in(v, key(kRShift, true, 0, 5000));
        // A click while Shift is down means the key was used as a modifier, so its release must
        // not free the pointer.
        if (c.click_between) {
            in(v, pointer(ViewInputKind::kButton, 10, 10, 1, true));
            in(v, pointer(ViewInputKind::kButton, 10, 10, 1, false));
        }
        in(v, key(kRShift, false, kShift, 5000 + c.release_after_ms));
        // After a tap the view no longer holds the pointer, although the host still wants the
        // mouse held; letting_go marks that state.
        EXPECT_EQ(!c.let_go, v->view->held) << c.what;
        EXPECT_EQ(c.let_go, v->view->letting_go) << c.what;
        if (c.let_go) {
            EXPECT_EQ("released", lock_events().back()) << c.what;
        }
        // Ends the capture whichever way the row went, so the next "held" starts afresh.
        host_says("mouse", "free");
        events.clear();
    }
}

TEST_F(InputCapture, GameMouseStates) {
    zv* v = picture_up();
    ViewRecord& r = record();
    r.focused = true;
    host_says("mouse", "held");
    EXPECT_TRUE(r.grabbed);
    EXPECT_EQ((platform::Rect{640, 360, 0, 0}), r.grab_at);  // the picture's centre
    // Captured: moves go as relative moves with their fractions kept, clicks without a position.
    in(v, raw(2.5, -1.5));
    // The first move sent 2 and -1 and kept 0.5 and -0.5. Now x reaches 1.0 and sends 1, while y
    // reaches -0.75 and sends 0.
    in(v, raw(0.5, -0.25));
    in(v, pointer(ViewInputKind::kMotion, 5, 5));  // the warped pointer's own moves are not sent
    in(v, pointer(ViewInputKind::kButton, 5, 5, 3, true));
    in(v, pointer(ViewInputKind::kButton, 5, 5, 3, false));
    const auto moves = host_of_type(5);
    ASSERT_EQ(2u, moves.size());
    EXPECT_EQ(2, moves[0].dx);
    EXPECT_EQ(-1, moves[0].dy);
    EXPECT_EQ(1, moves[1].dx);
    EXPECT_EQ(0, moves[1].dy);
    EXPECT_TRUE(host_of_type(0).empty());
    const auto clicks = host_of_type(1);
    ASSERT_EQ(2u, clicks.size());
    EXPECT_EQ(0xffffu, clicks[0].x);
    EXPECT_EQ(3u, clicks[0].button);
    // Focus loss lets go; while let go nothing moves; a click captures again.
    in(v, focus(ViewInputKind::kFocusOut));
    EXPECT_FALSE(r.grabbed);
    in(v, pointer(ViewInputKind::kMotion, 50, 50));
    EXPECT_TRUE(host_of_type(0).empty());
    // Both halves of this click are kept back, so the button count stays at the two events of
    // button 3.
    in(v, pointer(ViewInputKind::kButton, 50, 50, 1, true));
    in(v, pointer(ViewInputKind::kButton, 50, 50, 1, false));
    EXPECT_TRUE(r.grabbed);
    EXPECT_EQ(2u, host_of_type(1).size());  // the recapturing click is not sent
    // The host frees its mouse: free, and moves go as positions again.
    host_says("mouse", "free");
    EXPECT_FALSE(r.grabbed);
    in(v, pointer(ViewInputKind::kMotion, 50, 60));
    ASSERT_EQ(1u, host_of_type(0).size());
    EXPECT_EQ(50u, host_of_type(0)[0].x);
    EXPECT_EQ(60u, host_of_type(0)[0].y);
    // In order: the host holds the mouse, focus is lost, the click captures again, the host frees
    // the mouse.
    const std::vector<std::string> seen = {"on", "released", "on", "off"};
    EXPECT_EQ(seen, lock_events());
}

TEST_F(InputCapture, ARefusedGrabOrGameMouseOffLeavesThePointerFree) {
    zv* v = picture_up();
    ViewRecord& r = record();
    r.focused = true;
    r.refuse_grab = true;
    host_says("mouse", "held");
    EXPECT_FALSE(v->view->held);
    // The application hears "released" without an "on" before it, since the capture did not come
    // about.
    EXPECT_EQ(std::vector<std::string>{"released"}, lock_events());
    host_says("mouse", "free");
    r.refuse_grab = false;
    // With the game mouse off, the host's "held" grabs nothing and moves still go as positions.
    zv_set_game_mouse(v, 0);
    host_says("mouse", "held");
    EXPECT_FALSE(r.grabbed);
    in(v, pointer(ViewInputKind::kMotion, 7, 8));
    EXPECT_EQ(1u, host_of_type(0).size());
}

TEST_F(InputCapture, ScrollLinesKeepTheirRemainders) {
    const struct {
        double factor;
        std::vector<double> wheel;
        std::vector<int> sent;
    } table[] = {
        {1.0, {1, -1, 3}, {1, -1, 3}},
        {1.0, {0.5, 0.5, 0.25}, {1}},
        {2.5, {0.5}, {1}},          // 1.25: one line, 0.25 kept
        {2.5, {0.5, 0.5}, {1, 1}},  // 0.25 + 1.25 = 1.5
        {0.5, {-1, -1, -1}, {-1}},
    };
    zv* v = picture_up();
    for (const auto& c : table) {
        zv_set_scroll(v, c.factor);
        // The remainder outlives a change of factor, so it is reset to keep one row from adding to
        // the next.
        v->view->scroll_acc = 0;
        // Only whole lines are sent, and the fraction stays for later. With factor 0.5, three
        // steps of -1 add up to -0.5, then -1.0, which sends -1, then -0.5 again, which sends
        // nothing.
        for (double lines : c.wheel) in(v, wheel(lines));
        std::vector<int> sent;
        for (const InputEvent& e : host_of_type(2)) {
            sent.push_back(e.dy);
            EXPECT_EQ(100u, e.x);
            EXPECT_EQ(0, e.dx);
        }
        EXPECT_EQ(c.sent, sent) << "factor " << c.factor;
        host_seen.inputs.clear();
    }
}

TEST_F(InputCapture, CapsLockTapsAfterAPauseUnlessTheLayoutChanges) {
    zv* v = picture_up();
    ViewRecord& r = record();
    r.layout = "de de";
    v->view->input(key(kCaps, true));
    v->view->input(key(kCaps, false));
    run(100'000);
    EXPECT_TRUE(host_keys().empty());  // not before 0.2 s
    // 250 ms have now passed since the tap, beyond the 0.2 s wait, and both strokes go together.
    run(150'000);
    EXPECT_EQ((std::vector<Stroke>{{0x39, 1}, {0x39, 0}}), host_keys());
    host_seen.inputs.clear();
    v->view->input(key(kCaps, true));
    // The layout change falls within the wait, so the key served as a layout switch: the pending
    // tap is dropped and the host gets the new layout's name instead.
    v->view->input(focus(ViewInputKind::kLayout));
    run(400'000);
    EXPECT_TRUE(host_keys().empty());
    EXPECT_EQ(1, host_controls("layout", "de de"));
}

TEST_F(InputCapture, AgentModeDropsPointerMovesButNotClicksAndTellsOfLocalInput) {
    zv* v = picture_up();
    v->agent_word = 1;
    in(v, pointer(ViewInputKind::kMotion, 10, 10));
    // A click carries its own position, so the host is right about the place even though the move
    // to 10, 10 was dropped.
    in(v, pointer(ViewInputKind::kButton, 30, 30, 1, true));
    in(v, pointer(ViewInputKind::kButton, 30, 30, 1, false));
    in(v, key(kA, true));  // within 100 ms of the click: no second notice
    in(v, key(kA, false));
    for (const InputEvent& e : host_of_type(0)) EXPECT_EQ(30u, e.x);  // the clicks' own place
    EXPECT_EQ(2u, host_of_type(1).size());
    EXPECT_EQ(2u, host_keys().size());
    // Each in() runs 20 ms, so the button's release and both key events fall within 60 ms of its
    // press and share one notice.
    EXPECT_EQ(1, events_named("local-input"));
    run(100'000);
    in(v, wheel(1));
    EXPECT_EQ(2, events_named("local-input"));
    v->agent_word = 3;  // a new agent turn hears at once
    in(v, key(kA, true));
    EXPECT_EQ(3, events_named("local-input"));
}

TEST_F(InputCapture, ViewOnlyAndPressesOutsideThePictureSendNothing) {
    zv* v = shown_and_up();
    feed(1, key_frame(640, 720, 7));  // pillarboxed: 320 points each side
    run(20'000);
    in(v, pointer(ViewInputKind::kButton, 100, 100, 1, true));   // outside: ignored
    // The press was not sent, so its release is kept back too, even though it lies inside the
    // picture.
    in(v, pointer(ViewInputKind::kButton, 500, 100, 1, false));  // its release is not sent
    EXPECT_TRUE(host_of_type(1).empty());
    in(v, pointer(ViewInputKind::kButton, 500, 100, 4, true));
    // The picture starts at x 320: the press at 500 is pixel 180. 1200 would be 880, beyond the
    // 640 columns, and is clamped to 639 so the host still gets the release.
    in(v, pointer(ViewInputKind::kButton, 1200, 100, 4, false));  // clamped while held
    const auto clicks = host_of_type(1);
    ASSERT_EQ(2u, clicks.size());
    EXPECT_EQ(4u, clicks[0].button);
    EXPECT_EQ(180u, clicks[0].x);
    EXPECT_EQ(639u, clicks[1].x);
    EXPECT_EQ(1, v->most_buttons);
    zv_set_view_only(v, 1);
    run(20'000);
    // Earlier clicks are still in the list, so the check is that its length does not grow.
    const size_t before = host_seen.inputs.size();
    in(v, key(kA, true));
    in(v, pointer(ViewInputKind::kMotion, 500, 100));
    EXPECT_EQ(before, host_seen.inputs.size());
}

// Tests the wait between a local copy and a paste. Keys from the V on are kept until the host
// confirms the copied text or the wait runs out, so that the host does not paste its older
// clipboard. A clipboard in memory stands in for the desktop's.
class PasteHold : public InputCapture {
  protected:
    void SetUp() override {
        InputCapture::SetUp();
        desk::ClipPlatform p;
        p.executor = &exec_;
        p.clipboard = [this](const std::string&) {
            auto board = std::make_unique<platform::headless::MemoryClipboard>(exec_);
            // Set when the desk code asks for a clipboard, and null until then. The caller owns
            // the board, so this pointer is good only while that owner keeps it.
            board_ = board.get();
            return board;
        };
        desk::clip_use(p);
    }
    void TearDown() override {
        InputCapture::TearDown();
        // Comes after the base teardown. The installed function holds this fixture, so it must not
        // stay in place for a later test.
        desk::clip_use({});
    }
    // Ctrl+V A typed at once after a copy the host has not confirmed.
    zv* paste_after_copy() {
        zv* v = picture_up();
        host_says("clipboard", "on");
        board_->copy_text("hello");
        // Control goes out at once and gets 20 ms to arrive; the later keys are then handed over
        // at one instant, before the host can have answered.
        type(v, {key(kLCtrl, true)});
        v->view->input(key(kV, true, kCtrl));
        v->view->input(key(kV, false, kCtrl));
        v->view->input(key(kLCtrl, false, kCtrl));
        v->view->input(key(kA, true));
        run(20'000);
        return v;
    }
    const std::vector<Stroke> typed_ = {{0xE0, 1}, {0x19, 1}, {0x19, 0}, {0xE0, 0}, {0x04, 1}};
    platform::headless::MemoryClipboard* board_ = nullptr;
};

TEST_F(PasteHold, KeysWaitForTheHostsWordAndGoInOrder) {
    paste_after_copy();
    EXPECT_EQ(1u, host_keys().size());  // Ctrl only: the rest waits
    ASSERT_EQ(1u, host_seen.clips.size());
    // The host's word names the text it now has. It must match the copied "hello" to let the keys
    // go.
    host_says("clip-set", desk::clip_text_status("hello", true).c_str());
    EXPECT_EQ(typed_, host_keys());
    // Runs past the 0.7 s limit to show that the timer does not send the released keys again.
    run(800'000);
    EXPECT_EQ(typed_, host_keys());  // nothing twice
}

TEST_F(PasteHold, WithoutTheHostsWordKeysGoAfterSevenTenths) {
    paste_after_copy();
    // 520 ms after the V the keys still wait; the next 200 ms bring it to 720, past the limit.
    run(500'000);
    EXPECT_EQ(1u, host_keys().size());
    run(200'000);
    EXPECT_EQ(typed_, host_keys());
}

TEST_F(PasteHold, DimDropsTheHeldKeys) {
    zv* v = paste_after_copy();
    zv_set_overlays(nullptr, 0, 1);
    // Goes past the limit, so keys that were merely delayed would show up by now.
    run(800'000);
    // Only releases follow the Ctrl press: the V and A of the hold never go down.
    for (const Stroke& s : host_keys()) EXPECT_TRUE(s.second == 0 || s.first == 0xE0);
    EXPECT_EQ(0, v->input.keys_held);
}

}  // namespace
}  // namespace viewer_test
