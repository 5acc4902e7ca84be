#pragma once
// Facts about the windows on an X screen that capture needs.
#include <X11/Xlib.h>

#include <vector>

#include "platform/screen_source.h"

namespace platform {

// The visible top-level windows (those of the root, or the client windows a window manager
// framed) whose _NET_WM_PID is `pid`, as rectangles on the screen.
std::vector<ScreenRect> x11_windows_of(Display* dpy, long pid);

// The monitors of the screen (XRandR 1.5); the whole screen as one when there are none.
std::vector<DisplayInfo> x11_monitors(Display* dpy);

// Why the screen cannot be grabbed with shared memory as BGRA pixels, or empty when it can.
std::string x11_capture_problem(Display* dpy);

}  // namespace platform
