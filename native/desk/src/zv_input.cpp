// The input gate to the host, key sending with the paste hold, and the releases of what the host
// still has down.
#include "zv_input.h"

#include <memory>

#include "zv_context.h"
#include "zv_view.h"

namespace desk {
namespace {

// Tells whether an event counts as the person using keyboard or mouse, which stops rumble
// following the controller. Releases and movements of zero do not count.
bool real_activity(const InputEvent& e) {
    switch (e.type) {
        case 1:
        case 3:
            return e.down != 0;
        case 2:
        case 5:
            return e.dx != 0 || e.dy != 0;
        case 4:
            return true;
        default:
            return false;
    }
}

void mark_key(zv* v, const InputEvent& e) {
    if (e.key > 255) return;
    InputMarks& m = v->input;
    const uint8_t down = e.down != 0 ? 1 : 0;
    // A repeated down, as from key repeat, must not count twice: down, down, up takes keys_held to
    // 1, 1 and 0.
    if (m.keys[e.key] == down) return;
    m.keys[e.key] = down;
    m.keys_held += down != 0 ? 1 : -1;
    if (m.keys_held > v->most_keys) v->most_keys = m.keys_held;
}

void send_held_back(zv* v) {
    std::vector<InputEvent> held;
    // Emptied before sending, so the loop walks a private list. The events go straight to zv_input
    // and cannot be held back a second time.
    held.swap(v->input.held_back);
    for (const InputEvent& e : held) zv_input(v, e);
}

}  // namespace

int zv_input(zv* v, const InputEvent& e) {
    uint64_t key = 0;
    {
        // Read once, so the pad call and the send below use the same session key. The lock keeps
        // the read out of the middle of a pad_reset, which runs with this mutex held.
        std::lock_guard lock(v->pad_mu);
        key = v->pad_key.load();
    }
    if (v->view_only.load() != 0) return 1;
    const bool agent = (v->agent_word.load() & 1) != 0;
    if (agent && (e.type == 0 || e.type == 5)) return 1;
    if (v->pad_client != nullptr && real_activity(e)) pad_keyboard_mouse(v, key);
    // Marked only after the drop checks, so the table does not record a key event the gate
    // refused.
    if (e.type == 3) mark_key(v, e);
    zn_ep_send_input_in_session(v->ep.load(), uintptr_t(key), &e);
    return 0;
}

void send_kb(zv* v, std::span<const KeyStroke> strokes) {
    for (const KeyStroke& s : strokes) {
        InputEvent e{};
        e.type = 3;
        e.key = s.key;
        e.down = s.down;
        // Ups wait as well as downs, or a release could overtake its own press.
        if (v->input.paste_hold == 0) {
            zv_input(v, e);
            continue;
        }
        try {
            v->input.held_back.push_back(e);
        } catch (const std::bad_alloc&) {
            zv_input(v, e);  // sent at once rather than lost
        }
    }
}

void local_input_check(zv* v) {
    local_input(v);
}

// Ctrl+V or Super+V: a text copied here goes first; while the host has not confirmed the last
// one, keys wait for its word or 0.7 s.
void paste_coming(ZVView& view, int usage, uint32_t mods) {
    constexpr int kV = 0x19;
    // Left and right Ctrl are bits 0 and 4, left and right Super bits 3 and 7.
    constexpr uint32_t kCtrlOrSuper = 1u << 0 | 1u << 4 | 1u << 3 | 1u << 7;
    zv* v = view.session();
    if (v == nullptr || usage != kV || (mods & kCtrlOrSuper) == 0) return;
    // Looks at the clipboard before clip_waiting is asked, so a copy made just before the paste is
    // counted.
    clip_look_now(v->clip);
    InputMarks& m = v->input;
    // A second paste during a hold joins it and does not restart the 0.7 s.
    if (m.paste_hold != 0 || clip_waiting(v->clip) == 0) return;
    m.paste_last = m.paste_last + 1 == 0 ? 1 : m.paste_last + 1;
    m.paste_hold = m.paste_last;
    const int32_t hold = m.paste_hold;
    std::weak_ptr<ZVView> weak = view.shared_from_this();
    v->platform.executor->post_main_after(kPasteWaitUs, [weak, v, hold] {
        auto alive = weak.lock();
        // The view and its session are checked before `v` is touched, as the context may have been
        // freed. The generation protects later holds: if hold 1 ends at 0.3 s and hold 2 starts at
        // 0.5 s, the first timer finds 2 at 0.7 s and leaves it alone.
        if (!alive || alive->session() != v || v->input.paste_hold != hold) return;
        zn_log("clip",
               "a paste waited 0.7 s for the text copied here, and went without the "
               "other side's word");
        v->input.paste_hold = 0;
        send_held_back(v);
    });
}

void paste_may_go(zv* v) {
    if (v->input.paste_hold == 0) return;
    v->input.paste_hold = 0;
    send_held_back(v);
}

// Unlike paste_may_go, the waiting strokes are thrown away, not sent.
void end_paste_hold(zv* v) {
    v->input.paste_hold = 0;
    v->input.held_back.clear();
}

void release_held_keys(zv* v) {
    for (int k = 0; k < 256; ++k) {
        if (v->input.keys[k] == 0) continue;
        InputEvent e{};
        e.type = 3;
        e.key = uint32_t(k);
        // `down` stays 0, which makes this a key-up. It bypasses send_kb, so a paste hold cannot
        // delay it, and once past the gate mark_key clears the entry.
        zv_input(v, e);
    }
}

void send_button_up(zv* v, int button) {
    InputEvent e{};
    e.type = 1;
    // A release without a position: both coordinates carry the kNoPosition marker.
    e.x = e.y = kNoPosition;
    e.button = uint32_t(button);
    zv_input(v, e);
}

}  // namespace desk

namespace desk {

// Only the key and pointer handlers can refuse an input; focus, window and layout records are
// reported as taken in each case.
bool ZVView::input(const platform::ViewInput& e) {
    switch (e.kind) {
        case platform::ViewInputKind::kKey:
            return view_key(*this, e);
        case platform::ViewInputKind::kFocusIn:
        case platform::ViewInputKind::kFocusOut:
        case platform::ViewInputKind::kWindowLost:
        case platform::ViewInputKind::kLayout:
            view_focus(*this, e);
            return true;
        default:
            return view_pointer(*this, e);
    }
}

}  // namespace desk
