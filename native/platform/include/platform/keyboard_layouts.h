#pragma once
// This computer's keyboard layouts: the list in the desktop's order, which one is on, and the
// switch. The backend follows the desktop's changes on its own; a read gives what it last saw.
#include <memory>
#include <string>
#include <vector>

namespace platform {

struct KeyboardLayout {
    std::string id;        // the layout's own name ("us", "de(nodeadkeys)")
    std::string language;  // its language ("en", "de"); empty when not known
};

struct LayoutsNow {
    std::vector<KeyboardLayout> layouts;
    int current = -1;  // index into layouts; -1: none
};

class KeyboardLayouts {
  public:
    virtual ~KeyboardLayouts() = default;
    // Any thread.
    virtual LayoutsNow now() = 0;
    // Switches to the layout at index; false when the desktop refused or there is no such one.
    // Any thread; a read after it may still give the old layout for a moment.
    virtual bool select(int index) = 0;
};

// The XKB groups of the X display of $DISPLAY (halvane_platform_linux); null without a display.
// One per process, made on first use.
std::shared_ptr<KeyboardLayouts> linux_keyboard_layouts();

}  // namespace platform
