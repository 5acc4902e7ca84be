// The viewer's input on this computer: picture positions mapped to the captured display, the
// state of held keys and buttons (so that a session's end lets go of everything), click counts,
// the agent gate, and the events handed to the input poster (or logged, in the dry run).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "desk/key_codes.h"
#include "host_parts.h"
#include "zh_state.h"

namespace desk {
namespace {

// Turns viewer events into pointer, key, scroll and text calls on the input poster, or into log
// lines in the dry run. on_input puts an event through the agent gate, updates the shared position
// in h->input for the types that carry one, then hands over by type. Buttons and keys are recorded
// as down or up before they are posted, in the dry run too, and release_held works from that
// record.
constexpr uint32_t kNoPosition = 0xffff;
constexpr int kEscape = 41;
constexpr uint64_t kClickGapUs = 449'999;
constexpr double kClickSlop = 5;

const char* const kButtonNames[] = {"", "left", "middle", "right", "back", "forward"};

platform::PointerButton button_of(int viewer_button) {
    switch (viewer_button) {
        case 1:
            return platform::PointerButton::kLeft;
        case 2:
            return platform::PointerButton::kMiddle;
        case 3:
            return platform::PointerButton::kRight;
        case 4:
            return platform::PointerButton::kBack;
        default:
            return platform::PointerButton::kForward;
    }
}

bool can_post(zh* h) {
    return h->input_dry_run == 0 && h->platform.input != nullptr;
}

// The repeat mark and modifier flags reach only the dry-run log; the poster gets a repeat as one
// more press.
void post_key(zh* h, int code, bool down, bool repeat) {
    if (h->input_dry_run) {
        host_log(h, "input", "event key-%s at %.0f,%.0f key %d flags %x repeat %d",
                 down ? "down" : "up", h->input.x, h->input.y, code, h->input.mods, repeat);
    } else if (can_post(h)) {
        h->platform.input->key(code, down);
    }
}

void post_move(zh* h) {
    const platform::ScreenPoint p{int(std::lround(h->input.x)), int(std::lround(h->input.y))};
    if (h->input_dry_run) {
        host_log(h, "input", "event move at %d,%d", p.x, p.y);
    } else if (can_post(h)) {
        h->platform.input->move_to(p);
    }
}

void post_button(zh* h, int button, bool down, int clicks) {
    if (h->input_dry_run) {
        host_log(h, "input", "event %s-%s at %.0f,%.0f clicks %d flags %x", kButtonNames[button],
                 down ? "down" : "up", h->input.x, h->input.y, clicks, h->input.mods);
    } else if (can_post(h)) {
        h->platform.input->button(button_of(button), down);
    }
}

// Keeps the key state: modifiers by their HID bit, repeats of keys already down.
void key(zh* h, int usage, bool down) {
    if (usage < 0 || usage > 255) return;
    const int code = h->platform.input ? hid_to_local_key(h->platform.input->key_codes(), usage)
                                       : hid_to_local_key(platform::KeyCodeSet::kX11, usage);
    // A usage with no local key leaves before the state changes, so key_down never marks a key
    // that was not mapped.
    if (code < 0) return;
    const bool repeat = down && h->input.key_down[usage] != 0;
    h->input.key_down[usage] = down ? 1 : 0;
    if (usage >= 224 && usage <= 231) {
        // Usages 224 to 231 become bits 0 to 7: 225 gives 1 << 1, so its press adds 0x02 to mods
        // and its release clears it.
        const auto bit = static_cast<uint8_t>(1u << (usage - 224));
        h->input.mods = down ? (h->input.mods | bit) : (h->input.mods & ~bit);
    }
    post_key(h, code, down, repeat);
}

struct Point {
    double x, y;
};

platform::ScreenRect display_of(zh* h, int* width, int* height) {
    std::lock_guard hold(h->geometry_mu);
    *width = h->geometry.width;
    *height = h->geometry.height;
    return h->geometry.display;
}

// With a 1280 wide picture of a 2560 wide display at x 1920, sx is 2: picture x 100 becomes 2120,
// and 1280 would become 4480 but stops at 4479, the last column. While no picture size is known
// the scale is 1.
Point to_screen(zh* h, uint32_t x, uint32_t y) {
    int pw = 0, ph = 0;
    const platform::ScreenRect d = display_of(h, &pw, &ph);
    const double sx = pw == 0 ? 1.0 : double(d.width) / pw;
    const double sy = ph == 0 ? 1.0 : double(d.height) / ph;
    const double px = std::min(std::max<double>(d.x, d.x + x * sx), d.x + d.width - 1.0);
    const double py = std::min(std::max<double>(d.y, d.y + y * sy), d.y + d.height - 1.0);
    return {px, py};
}

// The poster is asked first because the pointer can move between the viewer's events; the last
// position stands in when there is no poster or it gives none.
Point system_pointer(zh* h) {
    if (h->platform.input) {
        if (auto p = h->platform.input->pointer()) return {double(p->x), double(p->y)};
    }
    return {h->input.x, h->input.y};
}

void set_pointer(zh* h, Point p) {
    h->input.x = p.x;
    h->input.y = p.y;
    h->agent_pointer_x = int32_t(p.x);
    h->agent_pointer_y = int32_t(p.y);
    h->agent_pointer_us = host_now_us(h);
}

void on_button(zh* h, const InputEvent& e) {
    const int b = static_cast<int>(e.button);
    if (b < 1 || b > 5) return;
    HostInputState& in = h->input;
    if (e.down) {
        const uint64_t now = host_now_us(h);
        // Measured from the previous press, not the first of the series: presses of one button on
        // one spot at 0, 300 and 600 ms count 1, 2, 3. A gap of 450 ms, or 5 units on either axis,
        // starts again at 1.
        const bool again = in.last_button == b && std::fabs(in.x - in.last_press_x) < kClickSlop &&
                           std::fabs(in.y - in.last_press_y) < kClickSlop &&
                           now - in.last_press_us <= kClickGapUs;
        in.click_count = again ? in.click_count + 1 : 1;
        in.last_press_us = now;
        in.last_button = b;
        in.last_press_x = in.x;
        in.last_press_y = in.y;
    }
    // The exchange takes the flag, so a later release does not send Escape again. Escape goes out
    // before the button's release is posted, while the button is still down.
    if (b == 1 && !e.down && h->drag_out.exchange(0)) {
        key(h, kEscape, true);
        key(h, kEscape, false);
    }
    in.held[b] = e.down ? 1 : 0;
    post_button(h, b, e.down != 0, std::max(1, in.click_count));
    if (b == 1 && e.down) note_drag_pasteboard(h);
}

void on_scroll(zh* h, const InputEvent& e) {
    if (h->input_dry_run) {
        host_log(h, "input", "event scroll at %.0f,%.0f by %d,%d", h->input.x, h->input.y, e.dx,
                 e.dy);
    } else if (can_post(h)) {
        h->platform.input->scroll(e.dx, e.dy);
    }
}

// A Unicode scalar other than U+0000; surrogates and values past U+10FFFF are not characters.
bool is_character(uint32_t c) {
    return c != 0 && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
}

// Typed without the held Control and Super keys, which would turn it into a shortcut.
void on_character(zh* h, uint32_t c) {
    if (!is_character(c)) return;
    if (h->input_dry_run) {
        host_log(h, "input", "event character U+%04X flags %x", c, h->input.mods & 0x66);
        return;
    }
    if (!can_post(h)) return;
    platform::InputPoster& poster = *h->platform.input;
    // Left and right Control and Super. The direct poster calls leave key_down as it is, so the
    // second loop presses again the same keys that the first let go.
    static constexpr int kShortcutKeys[] = {224, 227, 228, 231};
    for (int u : kShortcutKeys) {
        if (h->input.key_down[u]) poster.key(hid_to_local_key(poster.key_codes(), u), false);
    }
    poster.text(c);
    for (int u : kShortcutKeys) {
        if (h->input.key_down[u]) poster.key(hid_to_local_key(poster.key_codes(), u), true);
    }
}

void on_relative(zh* h, const InputEvent& e) {
    int pw = 0, ph = 0;
    const platform::ScreenRect d = display_of(h, &pw, &ph);
    const Point start = system_pointer(h);
    // Clamped relative to the display: at x 1920 and 1280 wide, a pointer at 3190 moved by 50
    // gives 1320, cut to 1279, so 3199 on the screen. The inner max keeps the upper bound from
    // falling below 0, which std::clamp requires.
    const double x = std::clamp(start.x - d.x + e.dx, 0.0, std::max(0.0, d.width - 1.0));
    const double y = std::clamp(start.y - d.y + e.dy, 0.0, std::max(0.0, d.height - 1.0));
    h->input.x = x + d.x;
    h->input.y = y + d.y;
    if (h->input_dry_run) host_log(h, "input", "move %d %d", e.dx, e.dy);
    post_move(h);
}

// The agent gate, and the stop key that an agent must not press itself.
bool agent_allows(zh* h, const InputEvent& e) {
    const bool release = (e.type == 1 || e.type == 3) && e.down == 0;
    bool ok, active;
    {
        std::lock_guard hold(h->agent_lock);
        ok = ah_event_ok(&h->agent, host_now_us(h), release) != 0;
        active = ah_active(&h->agent) != 0;
    }
    if (!ok) return false;
    // mods does not include this key yet, since key() runs after the gate: the combo's modifiers
    // come from earlier events.
    if (active && e.type == 3 && e.down && ah_stop_combo(h->input.mods, e.key)) {
        host_log(h, "agent", "the stop combo from the viewer is not passed on");
        return false;
    }
    return true;
}

}  // namespace

void on_input(zh* h, const InputEvent* ev) {
    if (ev == nullptr || h->input_off) return;
    const InputEvent& e = *ev;
    if (!agent_allows(h, e)) return;
    if (e.type <= 2) {
        // A button or scroll event with both coordinates 0xffff acts where the pointer already is,
        // so no move is posted. Otherwise the move goes out first, so that the click or scroll
        // lands at its own position.
        const bool current = e.type != 0 && e.x == kNoPosition && e.y == kNoPosition;
        set_pointer(h, current ? system_pointer(h) : to_screen(h, e.x, e.y));
        if (!current) post_move(h);
    }
    switch (e.type) {
        case 1:
            return on_button(h, e);
        case 2:
            return on_scroll(h, e);
        case 3:
            return key(h, static_cast<int>(e.key), e.down != 0);
        case 4:
            return on_character(h, e.code);
        case 5:
            return on_relative(h, e);
        default:
            return;
    }
}

// Posts directly, past the agent gate and on_button, so a release here sends no Escape and leaves
// the click count alone. key() clears each key's own entry.
void release_held(zh* h) {
    static constexpr int kOrder[] = {1, 2, 3, 4, 5};
    for (int b : kOrder) {
        if (!h->input.held[b]) continue;
        h->input.held[b] = 0;
        post_button(h, b, false, 1);
    }
    for (int u = 0; u < 256; ++u) {
        if (h->input.key_down[u]) key(h, u, false);
    }
    h->input.mods = 0;
    if (can_post(h)) h->platform.input->session_end();
}

}  // namespace desk
