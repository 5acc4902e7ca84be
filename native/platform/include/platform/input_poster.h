#pragma once
// Input injection: keys by local key code, pointer buttons, scrolling, absolute pointer moves and
// characters typed on the current keyboard layout. Events are posted in the order of the calls.
#include <cstdint>
#include <optional>

#include "platform/keys.h"

namespace platform {

enum class PointerButton { kLeft, kMiddle, kRight, kBack, kForward };

struct ScreenPoint {
    int x = 0, y = 0;
    bool operator==(const ScreenPoint&) const = default;
};

class InputPoster {
  public:
    virtual ~InputPoster() = default;
    // The key codes key() takes.
    virtual KeyCodeSet key_codes() const = 0;
    virtual void key(int code, bool down) = 0;
    // At the pointer's position.
    virtual void button(PointerButton b, bool down) = 0;
    // Lines: dy > 0 up, dx > 0 right.
    virtual void scroll(int dx, int dy) = 0;
    // Screen pixels.
    virtual void move_to(ScreenPoint p) = 0;
    // One character (a Unicode scalar), pressed and released with whatever modifiers the layout
    // needs for it, and none of the held ones.
    virtual void text(uint32_t code) = 0;
    // Where the pointer is (after the moves posted so far); nullopt when it cannot be read.
    virtual std::optional<ScreenPoint> pointer() = 0;
    // Session end: whatever the poster set up for characters is undone.
    virtual void session_end() = 0;
    // Posted events reach this computer's programs.
    virtual bool can_control() = 0;
};

}  // namespace platform
