// GDK events as the picture view's input records; the modifier map; the XKB layout text; the
// game mouse's seat grab with moves from XInput2 raw motion on the root window.
#include "gtk_view_input.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XInput2.h>
#include <gdk/gdkx.h>

#include <cmath>
#include <cstring>

#include "xkb_layout_text.h"

namespace platform::gtk_input {
namespace {

// The X key codes of left Control, Shift, Alt, Super, then the right ones.
constexpr int kModifierCodes[8] = {37, 50, 64, 133, 105, 62, 108, 134};
// The core state's modifier bits; GDK adds its own virtual ones above them.
constexpr uint32_t kCoreMask = 0xff;

// The cast inside GDK_DISPLAY_XDISPLAY is valid for an X11 display alone, so another backend such
// as Wayland yields null here. modifier_masks, layout_text, the XWatch constructor and grab test
// for that null before they call Xlib.
Display* x_display(GdkDisplay* display) {
    return display != nullptr && GDK_IS_X11_DISPLAY(display) ? GDK_DISPLAY_XDISPLAY(display)
                                                             : nullptr;
}

ViewInput pointer_input(ViewInputKind kind, double x, double y, guint state, guint32 time) {
    ViewInput in;
    in.kind = kind;
    in.x = x;
    in.y = y;
    // The mask drops the pointer button bits too, which start at 0x100: a state of 0x104 (first
    // button and Control) is recorded as 0x04.
    in.state = state & kCoreMask;
    in.time_ms = time;
    return in;
}

}  // namespace

void modifier_masks(GdkDisplay* display, uint8_t out[8]) {
    const ViewInput defaults;
    // The defaults go in first, so that a return without X or without a map still leaves eight
    // filled masks.
    std::memcpy(out, defaults.mod_masks, 8);
    Display* dpy = x_display(display);
    if (dpy == nullptr) return;
    XModifierKeymap* map = XGetModifierMapping(dpy);
    if (map == nullptr) return;
    for (int i = 0; i < 8; ++i) {
        // Row r of the map stands for state bit 1 << r and holds max_keypermod key codes. With
        // code 37 in row 2 the mask is 1 << 2 = 4. The search ends at the first row that has the
        // code; a key found in no row keeps 0, not its default, and so matches no state bit.
        out[i] = 0;
        for (int row = 0; row < 8 && out[i] == 0; ++row)
            for (int k = 0; k < map->max_keypermod; ++k)
                if (map->modifiermap[row * map->max_keypermod + k] == kModifierCodes[i])
                    out[i] = uint8_t(1u << row);
    }
    XFreeModifiermap(map);
}

std::optional<ViewInput> from_button(const GdkEventButton& e) {
    // GDK sends a double click as an extra event besides the ordinary second press, so letting it
    // through would count that press twice.
    if (e.type != GDK_BUTTON_PRESS && e.type != GDK_BUTTON_RELEASE) return std::nullopt;
    int button = 0;
    // X uses buttons 4 to 7 for the wheel directions, so the side buttons 8 and 9 move down to 4
    // and 5 in the record.
    switch (e.button) {
        case 1:
        case 2:
        case 3:
            button = int(e.button);
            break;
        case 8:  // back
            button = 4;
            break;
        case 9:  // forward
            button = 5;
            break;
        default:
            return std::nullopt;
    }
    ViewInput in = pointer_input(ViewInputKind::kButton, e.x, e.y, e.state, e.time);
    in.button = button;
    in.down = e.type == GDK_BUTTON_PRESS;
    return in;
}

std::optional<ViewInput> from_scroll(const GdkEventScroll& e) {
    double lines = 0;
    switch (e.direction) {
        case GDK_SCROLL_UP:
            lines = 1;
            break;
        case GDK_SCROLL_DOWN:
            lines = -1;
            break;
        case GDK_SCROLL_SMOOTH:
            // GDK counts downward movement as positive and lines counts upward, hence the sign: a
            // delta_y of 0.5 gives -0.5 lines.
            lines = -e.delta_y;  // already in wheel clicks
            break;
        default:
            return std::nullopt;
    }
    // A smooth event can carry sideways movement alone, which leaves no lines to report.
    if (lines == 0) return std::nullopt;
    ViewInput in = pointer_input(ViewInputKind::kScroll, e.x, e.y, e.state, e.time);
    in.lines = lines;
    return in;
}

ViewInput from_key(const GdkEventKey& e) {
    ViewInput in;
    in.kind = ViewInputKind::kKey;
    // The X key code names the key itself and not the character it types, so it stays the same
    // when the layout changes.
    in.keycode = e.hardware_keycode;
    in.down = e.type == GDK_KEY_PRESS;
    in.state = e.state & kCoreMask;
    in.time_ms = e.time;
    return in;
}

std::optional<std::string> layout_text(GdkDisplay* display) {
    Display* dpy = x_display(display);
    if (dpy == nullptr) return std::nullopt;
    const auto ids = xkb_display_layout_ids(dpy);
    const int group = xkb_current_group(dpy);
    // The group indexes the layout list, so it must lie inside it: with two ids, group 1 picks the
    // second and group 2 gives nullopt.
    if (group < 0 || group >= int(ids.size())) return std::nullopt;
    return xkb_layout_text(ids[size_t(group)]);
}

XWatch::XWatch(GdkDisplay* display, std::function<void(const ViewInput&)> report)
    : display_(display), report_(std::move(report)) {
    Display* dpy = x_display(display_);
    if (dpy == nullptr) return;
    int opcode = 0, event_base = 0, error_base = 0, major = XkbMajorVersion,
        minor = XkbMinorVersion;
    if (XkbQueryExtension(dpy, &opcode, &event_base, &error_base, &major, &minor)) {
        // Extension events are numbered from a base the server assigns. Without XKB this stays -1
        // and the filter skips that branch.
        xkb_event_ = event_base;
        XkbSelectEventDetails(dpy, XkbUseCoreKbd, XkbStateNotify, XkbGroupStateMask,
                              XkbGroupStateMask);
        // The starting group is remembered, so that a notification which repeats it is not
        // reported as a change.
        last_group_ = xkb_current_group(dpy);
    }
    int xi_event = 0, xi_error = 0;
    if (!XQueryExtension(dpy, "XInputExtension", &xi_opcode_, &xi_event, &xi_error))
        xi_opcode_ = -1;
    // A filter on the null window sees the events of the whole connection. That is needed because
    // XKB events belong to no window of ours and raw motion arrives on the root window.
    gdk_window_add_filter(nullptr, filter, this);
}

XWatch::~XWatch() {
    release();
    if (x_display(display_) != nullptr) gdk_window_remove_filter(nullptr, filter, this);
}

GdkFilterReturn XWatch::filter(GdkXEvent* xevent, GdkEvent*, gpointer self) {
    auto* w = static_cast<XWatch*>(self);
    auto* xe = static_cast<XEvent*>(xevent);
    if (w->xkb_event_ >= 0 && xe->type == w->xkb_event_) {
        const auto* k = reinterpret_cast<const XkbEvent*>(xe);
        // State notifications can repeat a group already known; comparing with last_group_ keeps
        // one switch from being reported twice. A new keyboard is reported even with the group
        // unchanged, since its layouts may differ.
        const bool group_moved = k->any.xkb_type == XkbStateNotify &&
                                 (k->state.changed & XkbGroupStateMask) != 0 &&
                                 k->state.group != w->last_group_;
        if (group_moved) w->last_group_ = k->state.group;
        if (group_moved || k->any.xkb_type == XkbNewKeyboardNotify) {
            ViewInput in;
            in.kind = ViewInputKind::kLayout;
            w->report_(in);
        }
    } else if (xe->type == GenericEvent && xe->xcookie.extension == w->xi_opcode_ &&
               xe->xcookie.evtype == XI_RawMotion && xe->xcookie.data != nullptr) {
        // Xlib leaves the cookie's data null until it has been fetched, hence the test above.
        w->raw_motion(xe->xcookie.data);
    }
    return GDK_FILTER_CONTINUE;
}

bool XWatch::grab(GtkWidget* widget, double x, double y) {
    Display* dpy = x_display(display_);
    GdkWindow* win = gtk_widget_get_window(widget);
    if (dpy == nullptr || win == nullptr || xi_opcode_ < 0) return false;
    // A second call while grabbed succeeds without moving the centre set by the first.
    if (grabbed_) return true;
    GdkSeat* seat = gdk_display_get_default_seat(display_);
    GdkCursor* blank = gdk_cursor_new_for_display(display_, GDK_BLANK_CURSOR);
    const GdkGrabStatus status = gdk_seat_grab(seat, win, GDK_SEAT_CAPABILITY_ALL_POINTING, FALSE,
                                               blank, nullptr, nullptr, nullptr);
    g_object_unref(blank);
    if (status != GDK_GRAB_SUCCESS) return false;
    gdk_window_get_root_coords(win, int(std::lround(x)), int(std::lround(y)), &centre_x_,
                               &centre_y_);
    seat_ = seat;
    grabbed_ = true;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    // XInput2 delivers raw events to root windows only, so the selection is made there and not on
    // the widget's window.
    XISetMask(bits, XI_RawMotion);
    XIEventMask mask{XIAllMasterDevices, int(sizeof bits), bits};
    XISelectEvents(dpy, DefaultRootWindow(dpy), &mask, 1);
    // The pointer must start at the centre, or the first absolute move would include its distance
    // from there.
    warp_back();
    return true;
}

void XWatch::release() {
    if (!grabbed_) return;
    // Clearing the flag makes a repeated release harmless; the destructor, a detach and the
    // window's destruction can each call it.
    grabbed_ = false;
    Display* dpy = x_display(display_);
    // Selecting an empty mask for the same devices cancels the selection made in grab.
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XIEventMask mask{XIAllMasterDevices, int(sizeof bits), bits};
    XISelectEvents(dpy, DefaultRootWindow(dpy), &mask, 1);
    gdk_seat_ungrab(seat_);
    seat_ = nullptr;
}

bool XWatch::relative_source(int device_id) {
    // The answer is kept per device, because asking the server for each motion event would cost a
    // round trip every time.
    for (const auto& [id, relative] : sources_)
        if (id == device_id) return relative;
    bool relative = false;
    int n = 0;
    if (XIDeviceInfo* info = XIQueryDevice(x_display(display_), device_id, &n)) {
        for (int c = 0; c < info->num_classes; ++c) {
            const auto* v = reinterpret_cast<const XIValuatorClassInfo*>(info->classes[c]);
            // Axis 0, the horizontal one, decides for the whole device. If the query fails, the
            // device is treated as absolute.
            if (v->type == XIValuatorClass && v->number == 0) relative = v->mode == XIModeRelative;
        }
        XIFreeDeviceInfo(info);
    }
    sources_.emplace_back(device_id, relative);
    return relative;
}

// Relative devices report their own unaccelerated movement; absolute ones (tablets, virtual
// machines' pointers, synthetic moves) only where they put the pointer, so the distance from the
// centre it was kept at is the move.
void XWatch::raw_motion(void* raw_event) {
    if (!grabbed_) return;
    const auto* raw = static_cast<const XIRawEvent*>(raw_event);
    ViewInput in;
    in.kind = ViewInputKind::kRawMotion;
    if (relative_source(raw->sourceid)) {
        // raw_values is packed: it has an entry only for axes whose mask bit is set, so the
        // pointer advances on set bits alone. With axes 1 and 3 set, the first value becomes dy
        // and dx stays 0.
        const double* value = raw->raw_values;
        for (int i = 0; i < raw->valuators.mask_len * 8; ++i) {
            if (!XIMaskIsSet(raw->valuators.mask, i)) continue;
            if (i == 0) in.dx = *value;
            if (i == 1) in.dy = *value;
            ++value;
        }
    } else {
        int x = 0, y = 0;
        gdk_device_get_position(gdk_seat_get_pointer(seat_), nullptr, &x, &y);
        // With the centre at (500, 300) and the pointer at (503, 298) the move is (3, -2).
        in.dx = x - centre_x_;
        in.dy = y - centre_y_;
    }
    // Wheel axes alone end here, and so does an absolute event read after the pointer is back at
    // the centre, which keeps a move from being counted twice.
    if (in.dx == 0 && in.dy == 0) return;
    // The warp comes before the report, because the receiver may release the grab, and that clears
    // the seat the warp needs.
    warp_back();
    report_(in);
}

void XWatch::warp_back() {
    gdk_device_warp(gdk_seat_get_pointer(seat_), gdk_display_get_default_screen(display_),
                    centre_x_, centre_y_);
}

}  // namespace platform::gtk_input
