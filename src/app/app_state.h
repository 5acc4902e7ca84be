#pragma once
// The application-wide values the shell's rules read: what closing the main window does, and the
// shell title the small windows take as their own.
#include <atomic>
#include <string>

namespace app {

// True: closing the main window hides it and the application keeps running in the tray; false:
// closing it quits. Written only by the command that sets it; read by the close rule.
inline std::atomic<bool> CLOSE_TO_TRAY{true};

// A copy of the shell title: empty until the page first sent its texts, then its last title.
// Any thread.
std::string shell_title();
void set_shell_title(std::string title);

}  // namespace app
