#pragma once
// Whether a program hides the X pointer.
#include <X11/Xlib.h>

namespace platform {

// True when the pointer's image has no pixel that shows (a game's blank cursor).
bool x11_pointer_hidden(Display* dpy);

}  // namespace platform
