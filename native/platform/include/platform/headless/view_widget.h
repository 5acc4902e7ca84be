#pragma once
// A picture view for tests: it draws nothing and records what it was told. Its "window" is a
// HeadlessWindow the test makes and passes where a toolkit window would go.
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "platform/view_widget.h"

namespace platform::headless {

struct HeadlessWindow {
    Size content{1280, 720};
    double scale = 1;
    bool active = true;
};

// What the widget was told; tests keep this (it outlives the widget).
struct ViewRecord {
    HeadlessWindow* window = nullptr;
    Rect frame;
    bool shown = false;
    bool focused = false;
    std::shared_ptr<const Picture> contents;
    size_t contents_set = 0;  // how many times contents were handed over
    Rect placement;
    PictureFilter filter = PictureFilter::kBilinear;
    std::optional<ShapePath> shape;
    double opacity = 1;
    std::vector<Rect> input_holes;
    bool input_pass_all = false;
    std::vector<Rect> cursor_rects;
    std::shared_ptr<const CursorImage> cursor;
    std::shared_ptr<ViewOverlay> overlay;
    size_t overlay_changes = 0;
    bool reduced_motion = false;  // the test's stand-in for the system setting
    size_t focus_given_away = 0;
    ViewWidgetEvents* events = nullptr;
    bool alive = false;
    std::thread::id detached_on;  // the thread that took the widget out of its window
    // The pointer grab: refuse_grab makes the next grabs fail.
    bool grabbed = false;
    bool refuse_grab = false;
    Rect grab_at;  // x, y: where the grab keeps the pointer
    std::optional<std::string> layout;
    // The last drag out begun: where, what, and the saver behind it.
    size_t drags_out = 0;
    Rect drag_out_at;
    std::vector<DragOutItem> drag_out_items;
    std::shared_ptr<DragOutSaver> drag_out_saver;
};

class HeadlessViewWidget final : public ViewWidget {
  public:
    explicit HeadlessViewWidget(std::shared_ptr<ViewRecord> record);
    ~HeadlessViewWidget() override;

    void set_events(ViewWidgetEvents* events) override { r_->events = events; }
    void attach(void* window) override;
    void detach() override;
    void* window() const override { return r_->window; }
    Size content_size() const override;
    double scale_factor() const override;
    void set_frame(Rect frame) override { r_->frame = frame; }
    void set_visible(bool visible) override { r_->shown = visible; }
    bool visible() const override { return r_->shown && r_->window != nullptr; }
    void set_contents(std::shared_ptr<const Picture> picture) override;
    void set_placement(Rect picture_rect, PictureFilter filter) override;
    void set_shape(const ShapePath* path) override;
    void set_opacity(double opacity) override { r_->opacity = opacity; }
    void set_input_holes(const std::vector<Rect>& holes, bool pass_all) override;
    void set_cursor_rects(const std::vector<Rect>& rects,
                          std::shared_ptr<const CursorImage> cursor) override;
    bool has_focus() const override { return r_->focused; }
    void take_focus() override { r_->focused = true; }
    void give_focus_away() override;
    bool window_active() const override { return r_->window != nullptr && r_->window->active; }
    bool grab_pointer(double x, double y) override;
    void free_pointer() override { r_->grabbed = false; }
    std::optional<std::string> layout_text() const override { return r_->layout; }
    bool begin_drag_out(double x, double y, std::vector<DragOutItem> items,
                        std::shared_ptr<DragOutSaver> saver) override;
    void set_overlay(std::shared_ptr<ViewOverlay> overlay) override {
        r_->overlay = std::move(overlay);
    }
    void overlay_changed() override { ++r_->overlay_changes; }
    bool reduced_motion() const override { return r_->reduced_motion; }

  private:
    std::shared_ptr<ViewRecord> r_;
};

}  // namespace platform::headless
