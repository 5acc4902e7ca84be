#pragma once
// The front window of an X desktop, as the window manager names it (_NET_ACTIVE_WINDOW).
#include <X11/Xlib.h>

#include <optional>

#include "platform/desktop.h"

namespace platform {

// Nothing without a window manager that names one.
std::optional<FrontWindow> x11_front_window(Display* dpy);

}  // namespace platform
