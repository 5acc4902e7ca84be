// Walking the window tree for a process's window of a given role.
#include "find_window.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace xshot {
namespace {

// A property's bytes, or nothing when the window has none of that type.
std::optional<std::string> property(Display* d, Window w, const char* name, Atom type) {
    Atom actual;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    const Atom atom = XInternAtom(d, name, False);
    // The length 4096 counts 32-bit units, so at most 16 KiB of the value is read. An absent
    // property still returns Success but leaves data null, hence the second test.
    if (XGetWindowProperty(d, w, atom, 0, 4096, False, type, &actual, &format, &items, &after,
                           &data) != Success ||
        !data) {
        return std::nullopt;
    }
    std::optional<std::string> out;
    // When the property exists with another type, Xlib reports that type and no items, so the
    // value is dropped here but data still has to be freed.
    if (actual == type) {
        // Xlib hands format 32 items over as C longs, whatever the size of long: with 8-byte
        // longs, one CARDINAL yields 8 bytes here, not 4. That is why matches() reads the pid as a
        // long.
        const size_t unit = format == 32 ? sizeof(long) : static_cast<size_t>(format / 8);
        out = std::string(reinterpret_cast<char*>(data), items * unit);
    }
    XFree(data);
    return out;
}

bool matches(Display* d, Window w, long pid, const std::string& role) {
    const auto owner = property(d, w, "_NET_WM_PID", XA_CARDINAL);
    if (!owner || owner->size() < sizeof(long)) return false;
    if (*reinterpret_cast<const long*>(owner->data()) != pid) return false;
    const auto r = property(d, w, "WM_WINDOW_ROLE", XA_STRING);
    // Comparing through c_str() stops at the first NUL, so a role stored with a trailing NUL still
    // matches.
    if (!r || r->c_str() != role) return false;
    XWindowAttributes a;
    return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
}

// Depth first, a window before its children, so the outermost match on a branch wins. A window
// whose tree query fails just ends its branch, and the search goes on with its siblings.
std::optional<Window> search(Display* d, Window w, long pid, const std::string& role) {
    if (matches(d, w, pid, role)) return w;
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n)) return std::nullopt;
    std::optional<Window> found;
    for (unsigned int i = 0; i < n && !found; ++i) found = search(d, children[i], pid, role);
    if (children) XFree(children);
    return found;
}

}  // namespace

std::optional<Window> find_window(Display* display, long pid, const std::string& role) {
    return search(display, DefaultRootWindow(display), pid, role);
}

std::string window_title(Display* display, Window window) {
    // An existing but empty _NET_WM_NAME counts as the title; WM_NAME is read only when the first
    // is absent or of another type.
    if (auto t =
            property(display, window, "_NET_WM_NAME", XInternAtom(display, "UTF8_STRING", False)))
        return *t;
    return property(display, window, "WM_NAME", XA_STRING).value_or("");
}

}  // namespace xshot
