#pragma once
// The Linux backends of the agent's facts on a named X display (halvane_platform_linux), for
// tests that run their own display; the program uses linux_keyboard_layouts and
// linux_person_watch on $DISPLAY.
#include <memory>
#include <string>

#include "platform/keyboard_layouts.h"
#include "platform/person_watch.h"

namespace platform {

// Null when the display cannot be opened or has no XKB.
std::shared_ptr<KeyboardLayouts> make_xkb_layouts(const std::string& display);
// Null when the display cannot be opened or has no XInput 2.
std::unique_ptr<PersonWatch> make_x11_person_watch(const std::string& display);

}  // namespace platform
