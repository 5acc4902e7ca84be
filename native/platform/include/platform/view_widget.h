#pragma once
// The picture view on screen. The viewer's portable view logic decides where the picture goes,
// which filter scales it, the shape with its rounded corners and holes, where clicks pass through
// and where the host's pointer image shows; the widget only draws and hit-tests as it is told.
// Coordinates are points with the origin at the top left, y downward. Main thread only.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/video_codec.h"
#include "platform/view_input.h"

namespace platform {

struct Rect {
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;
    bool empty() const { return !(w > 0) || !(h > 0); }
    bool operator==(const Rect&) const = default;
};

struct Size {
    double w = 0;
    double h = 0;
    bool operator==(const Size&) const = default;
};

enum class PictureFilter {
    kNearest,   // pixel-exact placement
    kBilinear,  // ordinary scaling
    kGood,      // strong reductions, until the pipeline's pre-scaled picture arrives
};

// A closed outline: a rectangle whose corners are rounded with the radii top-left, top-right,
// bottom-right, bottom-left.
struct RoundedRect {
    Rect rect;
    double radii[4] = {0, 0, 0, 0};
    bool operator==(const RoundedRect&) const = default;
};

// Filled with the even-odd rule: the first part is the view's outline, the others are holes.
struct ShapePath {
    std::vector<RoundedRect> parts;
};

// The host's pointer image: BGRA, alpha not premultiplied, rows of width * 4 bytes. A 0 x 0
// image is a hidden pointer.
struct CursorImage {
    int width = 0;
    int height = 0;
    int hot_x = 0;
    int hot_y = 0;
    std::vector<uint8_t> bgra;
};

// One thing of a drag out of the view: its exact name (to save by), the name to show (where the
// exact one is not UTF-8) and whether it is a folder.
struct DragOutItem {
    std::string name;
    std::string shown;
    bool folder = false;
};

// The saves behind a drag out, made by the view's owner; any thread.
class DragOutSaver {
  public:
    virtual ~DragOutSaver() = default;
    // Saves item i as `path` (which must not exist): a save id > 0, or a negative error.
    virtual int start(size_t item, const std::string& path) = 0;
    // True once the save ended well; false when it failed or did not end within the time.
    virtual bool wait(int save_id, uint64_t timeout_us) = 0;
    virtual void cancel(int save_id) = 0;
};

// What the widget tells its owner.
class ViewWidgetEvents {
  public:
    virtual ~ViewWidgetEvents() = default;
    // Device pixels per point changed.
    virtual void scale_changed() = 0;
    // The widget entered a window, left one, or its window was mapped.
    virtual void window_changed() = 0;
    // The local mouse or keyboard; true when the view took it (a key it leaves goes on to the
    // window's own shortcuts).
    virtual bool input(const ViewInput&) { return false; }
    // Local files dragged over the view (their paths; none when the drag carries no local
    // files): true when a drop there would copy them.
    virtual bool drag_over(double /*x*/, double /*y*/, const std::vector<std::string>& /*paths*/) {
        return false;
    }
    // The drag left the view or ended without a drop.
    virtual void drag_gone() {}
    // The files were dropped at (x, y): true when taken.
    virtual bool drop(double /*x*/, double /*y*/, const std::vector<std::string>& /*paths*/) {
        return false;
    }
};

// What the view draws over its picture, inside its shape (the agent overlay). It keeps its own
// clock; the widget asks it on each frame while it animates.
class ViewOverlay {
  public:
    virtual ~ViewOverlay() = default;
    // `context`: the toolkit's drawing context (a cairo_t* on GTK), in the widget's points.
    virtual void draw(void* context) = 0;
    virtual bool animating() const = 0;
    // Where it draws now: while it animates only these are drawn again.
    virtual std::vector<Rect> parts() const = 0;
};

class ViewWidget {
  public:
    virtual ~ViewWidget() = default;
    virtual void set_events(ViewWidgetEvents* events) = 0;

    // Puts the widget into the window's content above everything else there (nothing when it is
    // there already). `window` is the toolkit's window handle.
    virtual void attach(void* window) = 0;
    // Takes the widget out of its window.
    virtual void detach() = 0;
    // The window it is in, or nullptr.
    virtual void* window() const = 0;
    // The size of the window's content in points (0 x 0 without a window).
    virtual Size content_size() const = 0;
    // Device pixels per point; 1 without a window.
    virtual double scale_factor() const = 0;

    // The widget's rectangle in the window's content.
    virtual void set_frame(Rect frame) = 0;
    virtual void set_visible(bool visible) = 0;
    // Shown, and in a window that is shown.
    virtual bool visible() const = 0;

    // The picture to draw, drawn as BGRX (the fourth byte is ignored). Held until replaced.
    virtual void set_contents(std::shared_ptr<const Picture> picture) = 0;
    // Where the picture goes in the widget and how it is scaled there.
    virtual void set_placement(Rect picture_rect, PictureFilter filter) = 0;
    // Everything outside the path shows what lies beneath; nullptr: the whole rectangle.
    virtual void set_shape(const ShapePath* path) = 0;
    virtual void set_opacity(double opacity) = 0;
    // Clicks inside the holes (or everywhere with pass_all) reach what lies beneath.
    virtual void set_input_holes(const std::vector<Rect>& holes, bool pass_all) = 0;
    // Inside the rectangles the pointer shows `cursor`, elsewhere the system's pointer.
    virtual void set_cursor_rects(const std::vector<Rect>& rects,
                                  std::shared_ptr<const CursorImage> cursor) = 0;
    // Drawn over the picture until replaced (nullptr: nothing).
    virtual void set_overlay(std::shared_ptr<ViewOverlay> overlay) { (void)overlay; }
    // The overlay changed: drawn again, and on every frame while it animates.
    virtual void overlay_changed() {}
    // The user asked for less motion on screen.
    virtual bool reduced_motion() const { return false; }

    virtual bool has_focus() const = 0;
    virtual void take_focus() = 0;
    // Hands the keyboard focus to what lies beneath the widget's centre, or to nothing.
    virtual void give_focus_away() = 0;
    // The widget's window is the active one.
    virtual bool window_active() const = 0;

    // Takes the pointer for the view alone: hidden, kept at (x, y) of the view, its movement
    // reported as raw motion. False when refused.
    virtual bool grab_pointer(double /*x*/, double /*y*/) { return false; }
    virtual void free_pointer() {}
    // The keyboard layout as "language id"; nullopt when there is none to tell.
    virtual std::optional<std::string> layout_text() const { return std::nullopt; }
    // Starts a local drag of the items from (x, y), where the left button last dragged, copying
    // only; false when none could start.
    virtual bool begin_drag_out(double /*x*/, double /*y*/, std::vector<DragOutItem> /*items*/,
                                std::shared_ptr<DragOutSaver> /*saver*/) {
        return false;
    }
};

}  // namespace platform
