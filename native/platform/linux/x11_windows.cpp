// Monitors, the capturability of the screen, and this process's windows on it.
#include "x11_windows.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>

namespace platform {
namespace {

// Answers questions about a display from the server's current state and keeps nothing between
// calls. To find a process's windows, x11_windows_of() walks two levels of the window tree,
// compares each window's process property with the wanted id and takes the root position of those
// that are viewable. Monitors come in the same root coordinates, so the two can be compared
// directly. The capture check returns an empty string when the display's pixel layout can be used.
long window_pid(Display* dpy, Window w, Atom pid_atom) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(dpy, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) == Success &&
        data != nullptr && format == 32 && count == 1) {
        pid = *reinterpret_cast<long*>(data);
    }
    if (data != nullptr) XFree(data);
    return pid;
}

bool rect_of(Display* dpy, Window w, ScreenRect* out) {
    XWindowAttributes a;
    // A window that is unmapped, or has an unmapped ancestor, is not viewable and yields no
    // rectangle.
    if (!XGetWindowAttributes(dpy, w, &a) || a.map_state != IsViewable) return false;
    int x = 0, y = 0;
    Window child;
    // The position among the attributes is relative to the parent, so the corner is translated to
    // the root; a client inside a frame would otherwise appear near (0, 0).
    if (!XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &x, &y, &child)) return false;
    *out = {x, y, a.width, a.height};
    return true;
}

std::vector<Window> children(Display* dpy, Window w) {
    Window root, parent, *kids = nullptr;
    unsigned n = 0;
    std::vector<Window> out;
    if (XQueryTree(dpy, w, &root, &parent, &kids, &n)) out.assign(kids, kids + n);
    if (kids != nullptr) XFree(kids);
    return out;
}

}  // namespace

std::vector<ScreenRect> x11_windows_of(Display* dpy, long pid) {
    const Atom pid_atom = XInternAtom(dpy, "_NET_WM_PID", False);
    std::vector<ScreenRect> out;
    for (Window top : children(dpy, DefaultRootWindow(dpy))) {
        // A window manager puts each client window into a frame of its own.
        std::vector<Window> candidates = {top};
        // The top window stays first in the list, which covers windows that have no frame, such as
        // menus.
        for (Window w : children(dpy, top)) candidates.push_back(w);
        for (Window w : candidates) {
            ScreenRect r;
            if (window_pid(dpy, w, pid_atom) == pid && rect_of(dpy, w, &r)) {
                out.push_back(r);
                // One rectangle for each top window is enough, even when both the frame and its
                // client carry the process id.
                break;
            }
        }
    }
    return out;
}

std::vector<DisplayInfo> x11_monitors(Display* dpy) {
    std::vector<DisplayInfo> out;
    int n = 0;
    // True limits the answer to active monitors.
    XRRMonitorInfo* m = XRRGetMonitors(dpy, DefaultRootWindow(dpy), True, &n);
    for (int i = 0; m != nullptr && i < n; ++i) {
        char* name = m[i].name != None ? XGetAtomName(dpy, m[i].name) : nullptr;
        out.push_back({{m[i].x, m[i].y, m[i].width, m[i].height},
                       m[i].primary != 0,
                       name != nullptr ? name : ""});
        if (name != nullptr) XFree(name);
    }
    if (m != nullptr) XRRFreeMonitors(m);
    // With no monitor reported, the whole screen stands as one primary display, so the list is
    // never empty.
    if (out.empty()) {
        const int s = DefaultScreen(dpy);
        out.push_back({{0, 0, DisplayWidth(dpy, s), DisplayHeight(dpy, s)}, true, "screen"});
    }
    return out;
}

std::string x11_capture_problem(Display* dpy) {
    if (!XShmQueryExtension(dpy)) return "the display has no shared memory (MIT-SHM)";
    Visual* v = DefaultVisual(dpy, DefaultScreen(dpy));
    const int depth = DefaultDepth(dpy, DefaultScreen(dpy));
    // These masks make a pixel 0xRRGGBB, which lies in little-endian memory as blue, green, red
    // and a spare byte. The capture code reads the image as BGRA without converting it, so another
    // layout has to be turned down here.
    if (v->c_class != TrueColor || (depth != 24 && depth != 32) || v->red_mask != 0xff0000 ||
        v->green_mask != 0xff00 || v->blue_mask != 0xff) {
        return "the display is not 24 or 32-bit true colour";
    }
    return {};
}

}  // namespace platform
