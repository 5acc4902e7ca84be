// The view's mouse: positions, buttons and the scroll wheel in the picture, and the game mouse
// that captures the pointer while the host holds its own.
#include <bit>
#include <cmath>

#include "zv_context.h"
#include "zv_input.h"
#include "zv_view.h"

namespace desk {
namespace {

using platform::ViewInput;
using platform::ViewInputKind;

// Sends an absolute position in remote pixels, or nothing when there is no session or remote_at
// finds no pixel for the point.
void send_pos(ZVView& view, const ViewInput& e) {
    int x = 0, y = 0;
    if (view.session() == nullptr || !view.remote_at(e.x, e.y, &x, &y)) return;
    InputEvent out{};
    out.type = 0;
    out.x = uint32_t(x);
    out.y = uint32_t(y);
    zv_input(view.session(), out);
}

void buttons_held(ZVView& view) {
    // Counts the buttons down together: with 1 and 3 held the mask is 0b1010 and n is 2. The
    // session keeps the highest count seen.
    const int n = std::popcount(uint32_t(view.buttons));
    if (n > view.session()->most_buttons) view.session()->most_buttons = n;
}

void send_button(ZVView& view, const ViewInput& e, int button, bool down) {
    int x = 0, y = 0;
    if (view.session() == nullptr || !view.remote_at(e.x, e.y, &x, &y)) return;
    // The modifiers are brought up to date before the button goes out, so the click is not sent
    // ahead of them.
    sync_mods(view, e);
    InputEvent out{};
    out.type = 1;
    out.x = uint32_t(x);
    out.y = uint32_t(y);
    out.button = uint32_t(button);
    out.down = down ? 1 : 0;
    zv_input(view.session(), out);
}

// Moves while the pointer is captured or let go; true when taken.
bool moved_held(ZVView& view, const ViewInput& e) {
    if (view_globals().dim || view.letting_go) return true;
    // Not captured: false lets view_pointer treat the motion as an ordinary absolute move.
    if (!view.held || view.session() == nullptr) return false;
    // While captured, only raw motion counts. Ordinary motion is swallowed so that one movement is
    // not sent twice.
    if (e.kind != ViewInputKind::kRawMotion) return true;
    view.move_x += e.dx;
    view.move_y += e.dy;
    // Whole steps are sent and the fraction is kept for later: 0.6 and then 0.7 add up to 1.3, so
    // 1 goes out and 0.3 stays. Truncation is toward zero, so leftward and upward moves behave
    // alike.
    const double dx = std::trunc(view.move_x), dy = std::trunc(view.move_y);
    view.move_x -= dx;
    view.move_y -= dy;
    if (dx != 0 || dy != 0) {
        InputEvent out{};
        out.type = 5;
        out.x = out.y = kNoPosition;
        out.dx = int32_t(dx);
        out.dy = int32_t(dy);
        zv_input(view.session(), out);
    }
    return true;
}

// Buttons while the pointer is captured or let go; true when taken.
bool press_held(ZVView& view, const ViewInput& e) {
    if (view_globals().dim) return true;
    view.rshift_at = 0;
    if (view.letting_go) {
        // The click itself is used up here and does not reach the host.
        if (e.down) hold(view);  // a click captures the pointer again
        return true;
    }
    if (!view.held || view.session() == nullptr) return false;
    const int bit = 1 << e.button;
    if (e.down) {
        view.buttons |= bit;
        buttons_held(view);
    } else {
        // A release without a recorded press is swallowed. This happens after the click that
        // recaptured the pointer, whose press was never sent.
        if ((view.buttons & bit) == 0) return true;
        view.buttons &= ~bit;
    }
    sync_mods(view, e);
    InputEvent out{};
    out.type = 1;
    // A captured pointer has no place in the picture, so the event carries the no-position mark.
    out.x = out.y = kNoPosition;
    out.button = uint32_t(e.button);
    out.down = e.down ? 1 : 0;
    zv_input(view.session(), out);
    return true;
}

void press(ZVView& view, const ViewInput& e) {
    zv* v = view.session();
    if (view_globals().dim || v == nullptr) return;
    local_input_check(v);
    int x = 0, y = 0;
    if (!view.remote_at(e.x, e.y, &x, &y)) return;  // outside the picture: ignored entirely
    view.buttons |= 1 << e.button;
    buttons_held(view);
    send_button(view, e, e.button, true);
}

void lift(ZVView& view, const ViewInput& e) {
    const int bit = 1 << e.button;
    // A press that was ignored, such as one outside the picture, left no bit, so its release is
    // ignored too.
    if ((view.buttons & bit) == 0) return;
    send_button(view, e, e.button, false);  // clamped into the picture while the bit is set
    view.buttons &= ~bit;
    if (e.button == 1 && view.drag_out) {
        if (zv* v = view.session()) zn_ep_send_control(v->ep.load(), "drag-out", "0");
        view.drag_out = false;
    }
    if (e.button == 1) view.last_drag = false;
}

void button(ZVView& view, const ViewInput& e) {
    // This range keeps the shifts by e.button valid. Button n uses bit n, so bit 0 stays unused.
    if (e.button < 1 || e.button > 5) return;
    if (e.down && e.button == 1 && !view_globals().dim) view.widget().take_focus();
    if (press_held(view, e)) return;
    if (e.down) {
        press(view, e);
    } else {
        lift(view, e);
    }
}

void scroll(ZVView& view, const ViewInput& e) {
    zv* v = view.session();
    if (view_globals().dim) return;
    // An event with zero lines does not count as local input.
    if (e.lines != 0 && v != nullptr) local_input_check(v);
    if (v == nullptr || view.letting_go) return;
    // While captured these values stay as they are, otherwise remote_at fills them in or the
    // scroll is dropped.
    int x = int(kNoPosition), y = int(kNoPosition);
    if (!view.held && !view.remote_at(e.x, e.y, &x, &y)) return;
    sync_mods(view, e);
    // Fractions of a line add up across events. At scroll_milli 1500, half a line gives 0.75 and
    // sends nothing; the next half makes 1.5, which sends 1 and keeps 0.5.
    view.scroll_acc += e.lines * double(v->scroll_milli.load()) / 1000.0;
    const double whole = std::trunc(view.scroll_acc);
    if (whole == 0) return;
    view.scroll_acc -= whole;
    InputEvent out{};
    out.type = 2;
    out.x = uint32_t(x);
    out.y = uint32_t(y);
    out.dy = int32_t(whole);
    zv_input(v, out);
}

}  // namespace

bool view_pointer(ZVView& view, const ViewInput& e) {
    switch (e.kind) {
        case ViewInputKind::kMotion:
            if (moved_held(view, e)) return true;
            if (view.buttons == 0) {
                // Plain moves over an overlay's hole are not sent, but a drag with a button down
                // is followed there as well.
                if (!view.in_hole(e.x, e.y)) send_pos(view, e);
                return true;
            }
            send_pos(view, e);
            if ((view.buttons & (1 << 1)) != 0) drag_out_check(view, e.x, e.y);
            return true;
        case ViewInputKind::kRawMotion:
            moved_held(view, e);
            return true;
        case ViewInputKind::kButton:
            button(view, e);
            return true;
        case ViewInputKind::kScroll:
            scroll(view, e);
            return true;
        default:
            return false;
    }
}

void hold(ZVView& view) {
    zv* v = view.session();
    // Capturing needs every one of these conditions, and a view that already holds the pointer is
    // left alone, so repeated calls are harmless.
    if (view_globals().dim || v == nullptr || !view.widget().visible() || view.held ||
        v->host_mouse_mode.load() == 0 || v->game_mouse.load() == 0 ||
        !view.widget().window_active())
        return;
    const Rect r = view.picture_rect(nullptr);
    if (!view.widget().grab_pointer(r.x + r.w / 2, r.y + r.h / 2)) {
        zn_log("input", "the pointer could not be captured for the host's game; it stays free");
        return;
    }
    // The state changes only after the grab has succeeded. Leftover fractions are dropped so that
    // an earlier capture cannot nudge this one.
    view.held = true;
    view.letting_go = false;
    view.move_x = view.move_y = 0;
    view.reset_cursor_rects();
    zv_emit(v, "mouse-lock", "on");
}

void let_go(ZVView& view) {
    const bool was = view.held;
    if (was) {
        view.held = false;
        view.widget().free_pointer();
        view.reset_cursor_rects();
    }
    zv* v = view.session();
    // True while the host still holds its mouse and the game mouse is on. The view then waits in
    // letting_go for a click that captures again.
    const bool k = v != nullptr && v->mouse_held.load() != 0 && v->game_mouse.load() != 0;
    // Reported only on a change, so a second call in the same state emits nothing.
    if (v != nullptr && (was || k != view.letting_go))
        zv_emit(v, "mouse-lock", k ? "released" : "off");
    view.letting_go = k;
}

void game_holds(ZVView& view, bool held) {
    if (held) {
        if (view.widget().has_focus()) hold(view);
        // hold may refuse, or may not be tried for want of focus. let_go then puts the view into
        // the waiting state if the host's hold still stands.
        if (view.held) return;
        let_go(view);
    } else if (view.held || view.letting_go) {
        let_go(view);
    }
}

}  // namespace desk
