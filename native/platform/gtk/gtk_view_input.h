#pragma once
// The GTK picture view's input: GDK events as the view's input records, the modifier map, the
// keyboard layout text, and the X side of the game mouse (the seat grab and XInput2 raw motion)
// with the XKB group changes that make a layout report.
#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/view_input.h"

namespace platform::gtk_input {

// The mask bits of the eight modifier keys (usages 0xE0..0xE7) from the display's modifier map.
void modifier_masks(GdkDisplay* display, uint8_t out[8]);

// nullopt for events the view does not use (double clicks, buttons beyond 9, sideways wheels).
std::optional<ViewInput> from_button(const GdkEventButton& e);
std::optional<ViewInput> from_scroll(const GdkEventScroll& e);
ViewInput from_key(const GdkEventKey& e);

// "language id" of the current XKB group; nullopt off X or without layouts.
std::optional<std::string> layout_text(GdkDisplay* display);

// Watches the display for XKB group changes and, while the pointer is grabbed, its movement.
class XWatch {
  public:
    XWatch(GdkDisplay* display, std::function<void(const ViewInput&)> report);
    ~XWatch();
    XWatch(const XWatch&) = delete;
    XWatch& operator=(const XWatch&) = delete;

    // Grabs every pointing device for `widget`'s window with a blank pointer kept at (x, y) of
    // the widget; false when refused (or off X).
    bool grab(GtkWidget* widget, double x, double y);
    void release();
    bool grabbed() const { return grabbed_; }

  private:
    static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent*, gpointer self);
    void raw_motion(void* raw_event);
    bool relative_source(int device_id);
    void warp_back();

    GdkDisplay* display_;
    std::function<void(const ViewInput&)> report_;
    int xkb_event_ = -1;
    int xi_opcode_ = -1;
    int last_group_ = -1;
    bool grabbed_ = false;
    GdkSeat* seat_ = nullptr;
    int centre_x_ = 0, centre_y_ = 0;            // root coordinates
    std::vector<std::pair<int, bool>> sources_;  // device id, relative valuators
};

}  // namespace platform::gtk_input
