#pragma once
// An input poster for tests: it keeps a line per posted event and a pointer of its own.
#include <optional>
#include <string>
#include <vector>

#include "platform/input_poster.h"

namespace platform::headless {

class HeadlessInputPoster final : public InputPoster {
  public:
    KeyCodeSet key_codes() const override { return KeyCodeSet::kX11; }
    void key(int code, bool down) override;
    void button(PointerButton b, bool down) override;
    void scroll(int dx, int dy) override;
    void move_to(ScreenPoint p) override;
    void text(uint32_t code) override;
    std::optional<ScreenPoint> pointer() override;
    void session_end() override;
    bool can_control() override { return controllable; }

    bool controllable = true;
    bool pointer_known = true;
    ScreenPoint at;  // where the pointer is
    // "key 38 down", "button left up", "scroll 0 -1", "move 10 20", "text U+00E9", "session-end".
    std::vector<std::string> events;
};

}  // namespace platform::headless
