#pragma once
// What the picture view's widget reports of the local mouse and keyboard, in one record the
// viewer's portable input code turns into input for the host. Coordinates are view points.
#include <cstdint>

namespace platform {

enum class ViewInputKind {
    kMotion,      // x, y
    kButton,      // x, y, button, down
    kScroll,      // x, y, lines (positive: away from the person, "up")
    kKey,         // keycode, down
    kRawMotion,   // dx, dy: the mouse's own movement while the pointer is grabbed
    kFocusIn,     // the view took the keyboard focus
    kFocusOut,    // the view lost it
    kWindowLost,  // the view's window stopped being the active one
    kLayout,      // the keyboard layout changed
};

// The X modifier mask bits (as in the X event's state field).
inline constexpr uint32_t kModShift = 1u << 0;
inline constexpr uint32_t kModLock = 1u << 1;
inline constexpr uint32_t kModControl = 1u << 2;
inline constexpr uint32_t kMod1 = 1u << 3;
inline constexpr uint32_t kMod4 = 1u << 6;
inline constexpr uint32_t kMod5 = 1u << 7;

struct ViewInput {
    ViewInputKind kind = ViewInputKind::kMotion;
    double x = 0, y = 0;
    double dx = 0, dy = 0;
    double lines = 0;
    int button = 0;  // 1 left, 2 middle, 3 right, 4 back, 5 forward
    bool down = false;
    int keycode = 0;     // X key code (evdev code + 8)
    uint32_t state = 0;  // the modifier mask before the event
    // The mask bit each modifier key sets, for the usages 0xE0..0xE7 (left Control, Shift, Alt,
    // Super, right Control, Shift, Alt, Super), from the display's modifier map.
    uint8_t mod_masks[8] = {kModControl, kModShift, kMod1, kMod4,
                            kModControl, kModShift, kMod1, kMod4};
    uint32_t time_ms = 0;  // the event's own time
};

}  // namespace platform
