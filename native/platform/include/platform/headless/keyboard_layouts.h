#pragma once
// Keyboard layouts a test sets: a list, the one that is on, and the switches asked for.
#include <vector>

#include "platform/keyboard_layouts.h"

namespace platform::headless {

class HeadlessKeyboardLayouts final : public KeyboardLayouts {
  public:
    LayoutsNow now() override { return state; }
    bool select(int index) override {
        selected.push_back(index);
        if (refuse || index < 0 || index >= int(state.layouts.size())) return false;
        if (!lagging) state.current = index;
        return true;
    }

    LayoutsNow state;
    bool refuse = false;   // the desktop refuses every switch
    bool lagging = false;  // a switch is said to be done but never seen
    std::vector<int> selected;
};

}  // namespace platform::headless
