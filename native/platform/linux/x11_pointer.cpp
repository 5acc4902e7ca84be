// A hidden pointer: programs hide it by setting a cursor without a visible pixel.
#include "x11_pointer.h"

#include <X11/extensions/Xfixes.h>

namespace platform {

bool x11_pointer_hidden(Display* dpy) {
    int event_base = 0, error_base = 0;
    if (!XFixesQueryExtension(dpy, &event_base, &error_base)) return false;
    XFixesCursorImage* image = XFixesGetCursorImage(dpy);
    if (image == nullptr) return false;
    bool shows = false;
    const size_t count = size_t(image->width) * image->height;
    // Xlib hands each ARGB pixel in a long.
    for (size_t i = 0; i < count && !shows; ++i) shows = ((image->pixels[i] >> 24) & 0xff) != 0;
    XFree(image);
    return !shows;
}

}  // namespace platform
