// The front window: its title, process, program and the names of its application.
#include "x11_front.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <limits.h>
#include <unistd.h>

#include <string>

#include "x11_windows.h"

namespace platform {
namespace {

// A property's bytes (8-bit formats) or its first 32-bit item.
struct Property {
    std::string bytes;
    unsigned long item = 0;
    bool found = false;
};

// The atom is only looked up, not created, so a name that no client has registered yet gives an
// empty Property at once. At most 4096 units of 32 bits are read, that is 16384 bytes; a longer
// value is cut there. When the property has another type than the one asked for, the server sends
// no items, so found stays false.
Property property(Display* dpy, Window w, const char* name, Atom type) {
    Property p;
    const Atom atom = XInternAtom(dpy, name, True);
    if (atom == None) return p;
    Atom got = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, w, atom, 0, 4096, False, type, &got, &format, &count, &after,
                           &data) != Success ||
        data == nullptr) {
        return p;
    }
    if (got != None && count > 0) {
        p.found = true;
        if (format == 8) {
            p.bytes.assign(reinterpret_cast<const char*>(data), count);
        } else if (format == 32) {
            // Xlib hands out 32-bit items as longs, 8 bytes each on a 64-bit build, so the item
            // must be read with the width of a long.
            p.item = *reinterpret_cast<unsigned long*>(data);
        }
    }
    XFree(data);
    return p;
}

std::string program_of(int pid) {
    if (pid <= 0) return {};
    char path[PATH_MAX];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    // readlink writes no terminating zero, so the string is built from the returned length. A
    // process that has ended, or whose link may not be read, gives an empty program.
    const ssize_t n = readlink(link.c_str(), path, sizeof path - 1);
    return n > 0 ? std::string(path, size_t(n)) : std::string();
}

// Full screen is per monitor: a window that covers one monitor of several is full screen too.
bool covers_a_monitor(Display* dpy, Window w) {
    Window root = 0, child = 0;
    int x = 0, y = 0, rx = 0, ry = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    if (!XGetGeometry(dpy, w, &root, &x, &y, &width, &height, &border, &depth)) return false;
    // XGetGeometry places a window relative to its parent, which is often a window manager's
    // frame. Translating its corner (0, 0) gives the position on the root, which is what monitor
    // bounds are compared with.
    if (!XTranslateCoordinates(dpy, w, root, 0, 0, &rx, &ry, &child)) return false;
    const ScreenRect r{rx, ry, int(width), int(height)};
    for (const DisplayInfo& m : x11_monitors(dpy)) {
        if (m.bounds == r) return true;
    }
    return false;
}

void add_name(FrontWindow& f, const std::string& name) {
    if (!name.empty()) f.names.push_back(name);
}

}  // namespace

std::optional<FrontWindow> x11_front_window(Display* dpy) {
    const Property active = property(dpy, DefaultRootWindow(dpy), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    // The property may exist and hold 0, which means that no window is active.
    if (!active.found || active.item == 0) return std::nullopt;
    const auto w = Window(active.item);
    const Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    FrontWindow f;
    f.title = property(dpy, w, "_NET_WM_NAME", utf8).bytes;
    if (f.title.empty()) f.title = property(dpy, w, "WM_NAME", XA_STRING).bytes;
    // A window without this property yields 0, and program_of() answers that with an empty string.
    f.pid = int(property(dpy, w, "_NET_WM_PID", XA_CARDINAL).item);
    f.program = program_of(f.pid);
    const std::string app_id = property(dpy, w, "_GTK_APPLICATION_ID", utf8).bytes;
    XClassHint hint{};
    std::string instance, klass;
    if (XGetClassHint(dpy, w, &hint)) {
        instance = hint.res_name ? hint.res_name : "";
        klass = hint.res_class ? hint.res_class : "";
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    // For /usr/bin/gedit the last slash is at 8, so the name starts at 9. Without a slash rfind
    // gives npos, and adding 1 wraps to 0, which keeps the whole string, even an empty one.
    const std::string file = f.program.substr(f.program.rfind('/') + 1);
    f.app = !app_id.empty() ? app_id : !klass.empty() ? klass : file;
    add_name(f, app_id);
    add_name(f, instance);
    add_name(f, klass);
    add_name(f, file);
    f.full_screen = covers_a_monitor(dpy, w);
    return f;
}

}  // namespace platform
