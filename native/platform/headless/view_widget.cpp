// The recording picture view of the headless platform.
#include "platform/headless/view_widget.h"

#include <utility>

namespace platform::headless {

// The record is shared, so it can still be read after the widget is gone; it must not be null,
// since every method dereferences it unchecked.
HeadlessViewWidget::HeadlessViewWidget(std::shared_ptr<ViewRecord> record) : r_(std::move(record)) {
    r_->alive = true;
}

HeadlessViewWidget::~HeadlessViewWidget() {
    r_->alive = false;
    r_->events = nullptr;
}

void HeadlessViewWidget::attach(void* window) {
    // Attaching the same window again raises no event. Otherwise the window is stored first, so a
    // window_changed() handler that asks for content_size() or scale_factor() gets the new
    // window's values.
    if (r_->window == window) return;
    r_->window = static_cast<HeadlessWindow*>(window);
    if (r_->events != nullptr) r_->events->window_changed();
}

void HeadlessViewWidget::detach() {
    // A second detach is a no-op, so it neither repeats the event nor overwrites the recorded
    // thread.
    if (r_->window == nullptr) return;
    r_->window = nullptr;
    r_->focused = false;
    r_->detached_on = std::this_thread::get_id();
    if (r_->events != nullptr) r_->events->window_changed();
}

Size HeadlessViewWidget::content_size() const {
    return r_->window != nullptr ? r_->window->content : Size{};
}

double HeadlessViewWidget::scale_factor() const {
    // Falls back to 1 when detached or when the window's scale is zero or negative, so the result
    // is always positive.
    return r_->window != nullptr && r_->window->scale > 0 ? r_->window->scale : 1;
}

void HeadlessViewWidget::set_contents(std::shared_ptr<const Picture> picture) {
    r_->contents = std::move(picture);
    // Counts calls, not distinct pictures: setting the same one twice adds 2.
    ++r_->contents_set;
}

void HeadlessViewWidget::set_placement(Rect picture_rect, PictureFilter filter) {
    r_->placement = picture_rect;
    r_->filter = filter;
}

void HeadlessViewWidget::set_shape(const ShapePath* path) {
    if (path == nullptr) {
        r_->shape.reset();
    } else {
        // Copies the path, so the caller's object may go afterwards; null above removes the shape
        // instead.
        r_->shape = *path;
    }
}

void HeadlessViewWidget::set_input_holes(const std::vector<Rect>& holes, bool pass_all) {
    r_->input_holes = holes;
    r_->input_pass_all = pass_all;
}

void HeadlessViewWidget::set_cursor_rects(const std::vector<Rect>& rects,
                                          std::shared_ptr<const CursorImage> cursor) {
    r_->cursor_rects = rects;
    r_->cursor = std::move(cursor);
}

void HeadlessViewWidget::give_focus_away() {
    // Only a real loss of focus counts: two calls in a row while focused add 1.
    if (!r_->focused) return;
    r_->focused = false;
    ++r_->focus_given_away;
}

bool HeadlessViewWidget::grab_pointer(double x, double y) {
    // A refused grab leaves grabbed and grab_at as they were.
    if (r_->refuse_grab) return false;
    r_->grabbed = true;
    r_->grab_at = {x, y, 0, 0};
    return true;
}

bool HeadlessViewWidget::begin_drag_out(double x, double y, std::vector<DragOutItem> items,
                                        std::shared_ptr<DragOutSaver> saver) {
    // The count grows with each drag, while the point, items and saver describe only the latest
    // one.
    ++r_->drags_out;
    r_->drag_out_at = {x, y, 0, 0};
    r_->drag_out_items = std::move(items);
    r_->drag_out_saver = std::move(saver);
    return true;
}

}  // namespace platform::headless
