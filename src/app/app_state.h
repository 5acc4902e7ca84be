#pragma once
// The application-wide values the shell's rules read: what closing the main window does, and the
// shell title the small windows take as their own.
#include <string>

#include "app/close_to_tray.h"

namespace app {

// A copy of the shell title: empty until the page first sent its texts, then its last title.
// Any thread.
std::string shell_title();
void set_shell_title(std::string title);

}  // namespace app
