#pragma once
// The picture view of one viewer context: the portable half of the view. It keeps the view's
// state (picture sizes, corners, the host's pointer image, dim), works out the geometry and tells
// its platform widget what to draw and where clicks and the pointer image go. Main thread only.
#include <cstdint>
#include <memory>
#include <vector>

#include "desk/view_geometry.h"
#include "platform/view_widget.h"

struct zv;

namespace desk {

class AgentOverlayPart;

class ZVView final : public platform::ViewWidgetEvents,
                     public std::enable_shared_from_this<ZVView> {
  public:
    explicit ZVView(std::unique_ptr<platform::ViewWidget> widget);
    ~ZVView() override;
    ZVView(const ZVView&) = delete;
    ZVView& operator=(const ZVView&) = delete;

    zv* session() const { return session_; }
    // A different context (or none) also forgets the pointer image.
    void set_session(zv* session);
    void set_remote_cursor(std::shared_ptr<const platform::CursorImage> cursor);
    uint64_t cursor_epoch() const { return cursor_epoch_; }
    void set_cursor_epoch(uint64_t epoch) { cursor_epoch_ = epoch; }

    // The picture's rectangle for content of w x h pixels; `exact` (may be null): pixel-exact.
    Rect place_for(int w, int h, bool* exact) const;
    // The rectangle of the content now shown; exact only when it is the decoded picture itself.
    Rect picture_rect(bool* exact) const;
    // Asks the pipeline for a pre-scaled picture when needed and places the content.
    void fit_picture();
    // Sets all four sizes; fits when any changed.
    void set_sizes(int shown_w, int shown_h, int cont_w, int cont_h);
    int shown_w() const { return shown_w_; }
    int shown_h() const { return shown_h_; }
    int cont_w() const { return cont_w_; }
    int cont_h() const { return cont_h_; }

    // A rectangle of the window's content in view coordinates; zero outside a window.
    Rect local_hole(Rect r) const;
    void apply_modal();
    void apply_overlays();
    // radii: four corner radii (top-left first) or null to keep them.
    void set_corners(const double* radii, bool whole);
    bool in_hole(double x, double y) const;
    // The remote pixel under the view point, if any.
    bool remote_at(double x, double y, int* rx, int* ry) const;
    void reset_cursor_rects();

    // Placement by zv_show.
    void set_frame(Rect frame);
    Rect frame() const { return frame_; }
    Size bounds() const { return {frame_.w, frame_.h}; }
    bool whole() const { return whole_; }
    const double* corners() const { return corners_; }
    bool modal() const { return modal_; }

    platform::ViewWidget& widget() { return *widget_; }
    const platform::ViewWidget& widget() const { return *widget_; }

    void scale_changed() override { fit_picture(); }
    void window_changed() override { reset_cursor_rects(); }
    bool input(const platform::ViewInput& e) override;
    bool drag_over(double x, double y, const std::vector<std::string>& paths) override;
    void drag_gone() override;
    bool drop(double x, double y, const std::vector<std::string>& paths) override;

    // Input state (the input capture's).
    int32_t buttons = 0;
    bool held = false;
    bool letting_go = false;
    bool drag_out = false;
    double move_x = 0, move_y = 0, scroll_acc = 0, rshift_at = 0;
    uint32_t caps_held = 0;
    uint32_t mods_down = 0;  // each modifier key's own state, bit i: usage 0xE0 + i
    // Drag and drop: a live drag into the picture and the last pixel it sent; where the left
    // button last dragged (for a drag out).
    bool live_in = false;
    int live_x = -1, live_y = -1;
    bool last_drag = false;
    double last_drag_x = 0, last_drag_y = 0;

    // The agent overlay, built on first use.
    std::shared_ptr<AgentOverlayPart> agent_overlay;

  private:
    std::unique_ptr<platform::ViewWidget> widget_;
    zv* session_ = nullptr;
    int shown_w_ = 0, shown_h_ = 0, cont_w_ = 0, cont_h_ = 0;
    double corners_[4] = {6, 6, 6, 6};
    bool whole_ = false;
    std::shared_ptr<const platform::CursorImage> remote_cursor_;
    uint64_t cursor_epoch_ = 0;
    bool modal_ = false;
    Rect frame_;
};

// What every picture view shares: the views, the application's overlays and the dim state.
// Main thread only.
struct ViewGlobals {
    std::vector<std::weak_ptr<ZVView>> views;
    std::vector<Rect> holes;
    std::vector<double> radii;
    bool dim = false;
};
ViewGlobals& view_globals();
void add_view(const std::shared_ptr<ZVView>& view);

}  // namespace desk
