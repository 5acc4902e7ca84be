// Characters on the current layout, else on a spare key code bound for the moment.
#include "x11_chars.h"

#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon-x11.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/clock.h"

namespace platform {
namespace {

constexpr uint64_t kRebindAfterUs = 100'000;
constexpr auto kPressAfterBinding = std::chrono::milliseconds(5);

uint64_t now_us() {
    return base::SystemClock::instance().now_us();
}

// Only queues the press and release; type sends them with XFlush.
void tap(Display* d, KeyCode code) {
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
}

}  // namespace

CharTyper::CharTyper(Display* dpy) : dpy_(dpy) {
    int min = 0, max = 0;
    XDisplayKeycodes(dpy_, &min, &max);
    KeySym* map = XGetKeyboardMapping(dpy_, KeyCode(min), max - min + 1, &per_code_);
    for (int c = min; map != nullptr && c <= max; ++c) {
        // The map is one flat array with per_code_ symbols for each key code. With min 8 and 7
        // symbols per code, key code 10 starts at index 14. A code whose symbols are all NoSymbol
        // becomes a spare.
        const KeySym* syms = map + size_t(c - min) * size_t(per_code_);
        if (std::all_of(syms, syms + per_code_, [](KeySym s) { return s == NoSymbol; })) {
            spares_.push_back({KeyCode(c), 0, 0});
        }
    }
    if (map != nullptr) XFree(map);
    ctx_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
}

CharTyper::~CharTyper() {
    // The display is borrowed and not closed here: it must still be open, as unbinding may send
    // requests on it.
    unbind_all();
    if (keymap_ != nullptr) xkb_keymap_unref(keymap_);
    if (ctx_ != nullptr) xkb_context_unref(ctx_);
}

// Compiles the server's keymap on first need and keeps it until bind or unbind_all changes the
// mapping and drops it. The device id is looked up once and outlives those reloads.
bool CharTyper::load_keymap() {
    if (keymap_ != nullptr) return true;
    if (ctx_ == nullptr) return false;
    xcb_connection_t* xc = XGetXCBConnection(dpy_);
    if (device_ < 0) {
        if (!xkb_x11_setup_xkb_extension(
                xc, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr)) {
            return false;
        }
        device_ = xkb_x11_get_core_keyboard_device_id(xc);
    }
    if (device_ < 0) return false;
    keymap_ = xkb_x11_keymap_new_from_device(ctx_, xc, device_, XKB_KEYMAP_COMPILE_NO_FLAGS);
    return keymap_ != nullptr;
}

// Walks the key codes upwards, the plain level before the shifted one, and takes the first match.
// On false, type falls back to a spare key code.
bool CharTyper::layout_key(unsigned long keysym, KeyCode* code, bool* shift) {
    if (!load_keymap()) return false;
    XkbStateRec st{};
    if (XkbGetState(dpy_, XkbUseCoreKbd, &st) != Success) return false;
    // Held Shift or Caps Lock would change what the key gives.
    if (st.mods & (ShiftMask | LockMask)) return false;
    const xkb_mod_index_t shift_index = xkb_keymap_mod_get_index(keymap_, XKB_MOD_NAME_SHIFT);
    const xkb_mod_mask_t shift_mask = shift_index == XKB_MOD_INVALID ? 0 : 1u << shift_index;
    const xkb_layout_index_t layout = st.group;
    for (xkb_keycode_t kc = xkb_keymap_min_keycode(keymap_); kc <= xkb_keymap_max_keycode(keymap_);
         ++kc) {
        // A bound spare would match here too, but type stamps used_us only on the spare path, so
        // its wait before the next rebinding would be lost.
        if (std::any_of(spares_.begin(), spares_.end(),
                        [&](const Spare& s) { return s.code == kc; })) {
            continue;
        }
        for (xkb_level_index_t level = 0; level < 2; ++level) {
            const xkb_keysym_t* syms = nullptr;
            if (xkb_keymap_key_get_syms_by_level(keymap_, kc, layout, level, &syms) != 1 ||
                syms[0] != keysym) {
                continue;
            }
            xkb_mod_mask_t masks[4];
            const size_t n =
                xkb_keymap_key_get_mods_for_level(keymap_, kc, layout, level, masks, 4);
            for (size_t i = 0; i < n; ++i) {
                // type can add nothing but Shift, so a level that needs another modifier does not
                // count.
                if (masks[i] == 0 || masks[i] == shift_mask) {
                    *code = KeyCode(kc);
                    *shift = masks[i] != 0;
                    return true;
                }
            }
        }
    }
    return false;
}

// Sleeps for what is left of the 100 ms: used at 1,000,000 us and asked at 1,030,000, it waits
// 70,000 us. A used_us of 0 means never typed, so there is no wait.
void CharTyper::wait_unused(const Spare& s) {
    const uint64_t free_at = s.used_us + kRebindAfterUs;
    const uint64_t now = now_us();
    if (s.used_us != 0 && now < free_at) {
        std::this_thread::sleep_for(std::chrono::microseconds(free_at - now));
    }
}

void CharTyper::bind(Spare& s, unsigned long keysym) {
    // The same symbol fills each column, so that Shift does not change what the key gives.
    std::vector<KeySym> syms(size_t(per_code_), keysym);
    XChangeKeyboardMapping(dpy_, s.code, per_code_, syms.data(), 1);
    // The round trip makes the server apply the mapping before the 5 ms pause begins.
    XSync(dpy_, False);
    s.keysym = keysym;
    if (keymap_ != nullptr) xkb_keymap_unref(keymap_);
    keymap_ = nullptr;
    std::this_thread::sleep_for(kPressAfterBinding);
}

// Returns 0 when the layout left no empty key code. A symbol that is still bound is reused at
// once, without a wait or a new mapping.
KeyCode CharTyper::spare_for(unsigned long keysym) {
    if (spares_.empty()) return 0;
    for (Spare& s : spares_) {
        if (s.keysym == keysym) return s.code;
    }
    // Codes never typed have used_us 0 and so go before those that were.
    Spare& lru =
        *std::min_element(spares_.begin(), spares_.end(),
                          [](const Spare& a, const Spare& b) { return a.used_us < b.used_us; });
    wait_unused(lru);
    bind(lru, keysym);
    return lru.code;
}

void CharTyper::type(uint32_t code) {
    const xkb_keysym_t keysym = xkb_utf32_to_keysym(code);
    if (keysym == XKB_KEY_NoSymbol) return;
    KeyCode kc = 0;
    bool shift = false;
    if (layout_key(keysym, &kc, &shift)) {
        const KeyCode shift_code = XKeysymToKeycode(dpy_, XK_Shift_L);
        if (shift) XTestFakeKeyEvent(dpy_, shift_code, True, CurrentTime);
        tap(dpy_, kc);
        if (shift) XTestFakeKeyEvent(dpy_, shift_code, False, CurrentTime);
        XFlush(dpy_);
        return;
    }
    kc = spare_for(keysym);
    if (kc == 0) return;
    tap(dpy_, kc);
    XFlush(dpy_);
    // Stamped after the flush, so that the 100 ms count from when the press was sent.
    for (Spare& s : spares_) {
        if (s.code == kc) s.used_us = now_us();
    }
}

void CharTyper::unbind_all() {
    std::vector<KeySym> none(size_t(per_code_), NoSymbol);
    bool any = false;
    for (Spare& s : spares_) {
        if (s.keysym == 0) continue;
        wait_unused(s);
        XChangeKeyboardMapping(dpy_, s.code, per_code_, none.data(), 1);
        s.keysym = 0;
        any = true;
    }
    // With nothing unbound the mapping is unchanged, so the round trip is spared and the cached
    // keymap stays valid.
    if (!any) return;
    XSync(dpy_, False);
    if (keymap_ != nullptr) xkb_keymap_unref(keymap_);
    keymap_ = nullptr;
}

int CharTyper::bound() const {
    return int(std::count_if(spares_.begin(), spares_.end(),
                             [](const Spare& s) { return s.keysym != 0; }));
}

}  // namespace platform
