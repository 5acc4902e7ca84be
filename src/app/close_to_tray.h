#pragma once
// Whether closing the main window hides it (true) or quits. Written by `set_close_to_tray`, read
// by the window-event handler; true after every start until a page sends the setting.
#include <atomic>

namespace app {

inline std::atomic<bool> CLOSE_TO_TRAY{true};

}  // namespace app
