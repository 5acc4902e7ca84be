// The view's keyboard: keys by X key code, modifiers kept in step with what the events show, the
// Right Shift tap that lets a captured pointer go, the Caps Lock tap, layout reports, and the
// releases on focus loss.
#include <memory>

#include "desk/key_codes.h"
#include "zv_context.h"
#include "zv_input.h"
#include "zv_view.h"

namespace desk {
namespace {

using platform::ViewInput;

constexpr int kCapsLock = 0x39;
constexpr int kQ = 0x14;
constexpr int kW = 0x1A;
constexpr int kFirstModifier = 0xE0;
constexpr int kRightShift = 0xE5;
constexpr uint32_t kSuperBits = 1u << 3 | 1u << 7;

int modifier_index(const ViewInput& e) {
    if (e.kind != platform::ViewInputKind::kKey) return -1;
    const int usage = x_keycode_to_hid(e.keycode);
    return usage >= kFirstModifier && usage < kFirstModifier + 8 ? usage - kFirstModifier : -1;
}

// The mask after the event: the event's own modifier key applied to the mask before it.
uint32_t state_after(const ViewInput& e, uint32_t down) {
    uint32_t state = e.state;
    const int i = modifier_index(e);
    if (i < 0) return state;
    if (e.down) return state | e.mod_masks[i];
    for (int k = 0; k < 8; ++k)
        if (k != i && (down & (1u << k)) != 0 && e.mod_masks[k] == e.mod_masks[i]) return state;
    return state & ~uint32_t(e.mod_masks[i]);
}

// Each modifier key's own state after the event; a key the mask before it no longer shows was
// let go while another window had the keyboard.
uint32_t track_modifiers(const ViewInput& e, uint32_t down) {
    const int own = modifier_index(e);
    for (int k = 0; k < 8; ++k)
        if (k != own && e.mod_masks[k] != 0 && (e.state & e.mod_masks[k]) == 0) down &= ~(1u << k);
    if (own >= 0) down = e.down ? down | (1u << own) : down & ~(1u << own);
    return down;
}

void send_key(ZVView& view, int usage, bool down) {
    zv* v = view.session();
    if (v == nullptr || view_globals().dim) return;
    KeyStroke out[kKeyStrokesMax];
    const int n = kb_key(v->keys, usage, down, out);
    send_kb(v, std::span<const KeyStroke>(out, size_t(n)));
}

void caps_tap_later(ZVView& view) {
    const uint32_t generation = ++view.caps_held;
    std::weak_ptr<ZVView> weak = view.shared_from_this();
    zv* v = view.session();
    v->platform.executor->post_main_after(kCapsTapDelayUs, [weak, generation] {
        auto alive = weak.lock();
        if (!alive || alive->caps_held != generation) return;
        send_key(*alive, kCapsLock, true);
        send_key(*alive, kCapsLock, false);
    });
}

void modifier_key(ZVView& view, const ViewInput& e, int index) {
    if (index + kFirstModifier == kRightShift) {
        const double at = e.time_ms > 0 ? double(e.time_ms) : 1;
        if (e.down) {
            view.rshift_at = at;
        } else if (view.rshift_at > 0 &&
                   uint32_t(e.time_ms - uint32_t(view.rshift_at)) < kRightShiftTapMs) {
            view.rshift_at = 0;
            if (view.held) let_go(view);
        }
    } else {
        view.rshift_at = 0;
    }
    sync_mods(view, e);
    if (e.down && (modifiers_shown(e, view.mods_down) & (1u << index)) != 0)
        send_key(view, index + kFirstModifier, true);
}

}  // namespace

uint32_t modifiers_shown(const ViewInput& e, uint32_t down) {
    const uint32_t state = state_after(e, down);
    uint32_t shown = down;
    for (int l = 0; l < 4; ++l) {
        const int r = l + 4;
        if ((down & (1u << l | 1u << r)) != 0) continue;
        if ((state & e.mod_masks[l]) != 0) shown |= 1u << l;
        if ((state & e.mod_masks[r]) != 0) shown |= 1u << r;
    }
    return shown;
}

void sync_mods(ZVView& view, const ViewInput& e) {
    zv* v = view.session();
    if (v == nullptr) return;
    view.mods_down = track_modifiers(e, view.mods_down);
    KeyStroke out[kSyncStrokesMax];
    const int n = kb_sync_mods(v->keys, modifiers_shown(e, view.mods_down), out);
    send_kb(v, std::span<const KeyStroke>(out, size_t(n)));
}

bool view_key(ZVView& view, const ViewInput& e) {
    zv* v = view.session();
    if (view_globals().dim || v == nullptr) return false;
    const int usage = x_keycode_to_hid(e.keycode);
    const uint32_t mods = modifiers_shown(e, track_modifiers(e, view.mods_down));
    // Quitting and closing stay with this computer.
    if (e.down && (usage == kQ || usage == kW) && (mods & kSuperBits) != 0) return false;
    if (usage == kCapsLock) {
        if (e.down) caps_tap_later(view);
        return true;
    }
    if (const int index = modifier_index(e); index >= 0) {
        modifier_key(view, e, index);
        return true;
    }
    if (e.down) {
        local_input_check(v);
        view.rshift_at = 0;
        paste_coming(view, usage, mods);
    }
    sync_mods(view, e);
    send_key(view, usage, e.down);
    return true;
}

void send_layout(ZVView& view) {
    zv* v = view.session();
    if (v == nullptr) return;
    const auto text = view.widget().layout_text();
    if (!text || v->session_up.load() == 0) return;
    zn_ep_send_control(v->ep.load(), "layout", text->c_str());
}

// A pending Caps Lock tap is dropped: the layout may have been switched with Caps Lock itself.
void layout_changed(ZVView& view) {
    ++view.caps_held;
    if (view.widget().window_active()) send_layout(view);
}

// Each widget watches its own display's layout; nothing is shared between views.
void start_layout_watch() {}

void release_all(ZVView& view) {
    zv* v = view.session();
    if (v == nullptr) return;
    KeyStroke out[kReleaseStrokesMax];
    const int n = kb_release_all(v->keys, out);
    send_kb(v, std::span<const KeyStroke>(out, size_t(n)));
}

void view_focus(ZVView& view, const ViewInput& e) {
    zv* v = view.session();
    switch (e.kind) {
        case platform::ViewInputKind::kFocusIn:
            if (!view_globals().dim && v != nullptr && view.widget().visible()) send_layout(view);
            break;
        case platform::ViewInputKind::kFocusOut:
            release_all(view);
            view.mods_down = 0;
            if (view.held) let_go(view);
            break;
        case platform::ViewInputKind::kWindowLost:
            if (view.held) let_go(view);
            zv_pad_update(v);
            break;
        case platform::ViewInputKind::kLayout:
            layout_changed(view);
            break;
        default:
            break;
    }
}

}  // namespace desk
