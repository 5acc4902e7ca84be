// The picture view's portable half: sizes, fitting, corners and holes, dim, the pointer image.
#include "zv_view.h"

#include <algorithm>

#include "zv_context.h"
#include "zv_overlay.h"

namespace desk {
namespace {

// Each change of the target size arms the timer again and so pushes the present back: a steady
// resize leads to one present, 80 ms after the last change.
constexpr uint64_t kFitPresentDelayUs = 80'000;
constexpr double kDimOpacity = 0.35;

}  // namespace

// Built on the first call, so it does not depend on the order in which other files' statics are
// set up.
ViewGlobals& view_globals() {
    static ViewGlobals globals;
    return globals;
}

// Views are held weakly, so entries of destroyed views are swept out here before the new one goes
// in. Duplicates are not looked for.
void add_view(const std::shared_ptr<ZVView>& view) {
    auto& views = view_globals().views;
    std::erase_if(views, [](const std::weak_ptr<ZVView>& w) { return w.expired(); });
    views.push_back(view);
}

ZVView::ZVView(std::unique_ptr<platform::ViewWidget> widget) : widget_(std::move(widget)) {
    widget_->set_events(this);
}

// The widget is destroyed only after this body has run; detaching first keeps it from calling into
// a view that is already going away.
ZVView::~ZVView() {
    widget_->set_events(nullptr);
}

void ZVView::set_session(zv* session) {
    if (session == session_) return;
    // Must come before the pointer image is dropped, because that call ends in reset_cursor_rects,
    // which reads session_.
    session_ = session;
    set_remote_cursor(nullptr);
}

void ZVView::set_remote_cursor(std::shared_ptr<const platform::CursorImage> cursor) {
    remote_cursor_ = std::move(cursor);
    reset_cursor_rects();
}

Rect ZVView::place_for(int w, int h, bool* exact) const {
    const Placement p = desk::place_for(w, h, bounds(), widget_->scale_factor());
    if (exact != nullptr) *exact = p.exact;
    return p.rect;
}

Rect ZVView::picture_rect(bool* exact) const {
    const int w = cont_w_ > 0 ? cont_w_ : shown_w_;
    const int h = cont_h_ >= 1 ? cont_h_ : shown_h_;
    bool e = false;
    const Rect r = place_for(w, h, &e);
    // With 1280x720 shown inside content of 2560x1440 this is false even if the placement itself
    // is pixel-exact, because the rectangle then describes the content and not the picture.
    if (exact != nullptr) *exact = e && w == shown_w_ && h == shown_h_;
    return r;
}

void ZVView::fit_picture() {
    const double s = widget_->scale_factor();
    if (session_ != nullptr) {
        const auto t = fit_target(shown_w_, shown_h_, bounds(), s);
        if (t) {
            // Both exchanges run before the comparison, so width and height are always stored; the
            // old values only decide whether a present is due.
            const int old_w = session_->target_w.exchange(t->w);
            const int old_h = session_->target_h.exchange(t->h);
            if ((old_w != t->w || old_h != t->h) && session_->present_timer)
                session_->present_timer->arm(kFitPresentDelayUs);
        }
    }
    const int w = cont_w_ > 0 ? cont_w_ : shown_w_;
    const int h = cont_h_ >= 1 ? cont_h_ : shown_h_;
    bool exact = false;
    const Rect r = place_for(w, h, &exact);
    widget_->set_placement(r, picture_filter(exact, minification_hint(w, h, bounds(), s)));
    agent_layout(*this, r);
    reset_cursor_rects();
}

void ZVView::set_sizes(int shown_w, int shown_h, int cont_w, int cont_h) {
    if (shown_w == shown_w_ && shown_h == shown_h_ && cont_w == cont_w_ && cont_h == cont_h_)
        return;
    shown_w_ = shown_w;
    shown_h_ = shown_h;
    cont_w_ = cont_w;
    cont_h_ = cont_h;
    fit_picture();
}

// Nothing is refitted here. Placement, holes and shape are all worked out from frame_, so after a
// move or resize they stay as they were until fit_picture and apply_overlays run.
void ZVView::set_frame(Rect frame) {
    frame_ = frame;
    widget_->set_frame(frame);
}

Rect ZVView::local_hole(Rect r) const {
    if (widget_->window() == nullptr) return {};
    // A hole at (300, 200) in the window, with the view's frame at (100, 50), lands at (200, 150);
    // its size stays.
    return {r.x - frame_.x, r.y - frame_.y, r.w, r.h};
}

void ZVView::apply_modal() {
    if (!view_globals().dim) {
        modal_ = false;
        return;
    }
    // Runs once per dimming: modal_ stays set until a call finds dim off, so repeated overlay
    // updates do not release the input again.
    if (!modal_) {
        modal_ = true;
        ++caps_held;
        rshift_at = 0;
        scroll_acc = 0;
        if (session_ != nullptr) {
            end_paste_hold(session_);
            KeyStroke unsent[kReleaseStrokesMax];
            kb_release_all(session_->keys, unsent);
            release_held_keys(session_);
            // Bit b of buttons stands for button b and bit 0 is not looked at: a value of 10 (bits
            // 1 and 3) sends releases for buttons 1 and 3. The loop needs the old value, so
            // buttons is cleared only afterwards.
            for (int b = 1; b <= 5; ++b)
                if (buttons & (1 << b)) send_button_up(session_, b);
            if (drag_out) zn_ep_send_control(session_->ep.load(), "drag-out", "0");
        }
        buttons = 0;
        drag_out = false;
        let_go(*this);
        zv_pad_update(session_);
    }
    // Outside the block above, so focus that came back while dimmed is given away again on the
    // next call.
    if (widget_->has_focus()) widget_->give_focus_away();
}

void ZVView::apply_overlays() {
    apply_modal();
    const ViewGlobals& g = view_globals();
    widget_->set_opacity(g.dim ? kDimOpacity : 1.0);
    std::vector<Rect> holes;
    holes.reserve(g.holes.size());
    for (const Rect& h : g.holes) holes.push_back(local_hole(h));
    static constexpr double kSquare[4] = {0, 0, 0, 0};
    // A whole view is drawn with square corners while corners_ keeps its radii, ready for when
    // whole is switched off.
    const auto path =
        shape_path(whole_ ? kSquare : corners_, holes, g.radii, {0, 0, frame_.w, frame_.h});
    widget_->set_shape(path ? &*path : nullptr);
    widget_->set_input_holes(holes, g.dim);
    reset_cursor_rects();
}

void ZVView::set_corners(const double* radii, bool whole) {
    if (radii != nullptr) std::copy(radii, radii + 4, corners_);
    whole_ = whole;
    apply_overlays();
}

bool ZVView::in_hole(double x, double y) const {
    for (const Rect& h : view_globals().holes)
        if (contains(local_hole(h), x, y)) return true;
    return false;
}

bool ZVView::remote_at(double x, double y, int* rx, int* ry) const {
    if (view_globals().dim || session_ == nullptr || shown_w_ <= 0 || shown_h_ <= 0) return false;
    const int dw = session_->decoded_w.load(), dh = session_->decoded_h.load();
    if (dw <= 0 || dh <= 0) return false;
    return map_point(x, y, picture_rect(nullptr), shown_w_, dw, dh, buttons != 0, rx, ry);
}

// The image shows only while its epoch equals the session's generation. set_cursor_epoch does not
// refresh anything, so set the epoch first and the image second.
void ZVView::reset_cursor_rects() {
    const bool show = session_ != nullptr && session_->session_up.load() != 0 && remote_cursor_ &&
                      cursor_epoch_ == session_->generation.load() && !view_globals().dim &&
                      !held && widget_->window() != nullptr && widget_->visible() && shown_w_ > 0 &&
                      shown_h_ >= 1;
    if (!show) {
        widget_->set_cursor_rects({}, nullptr);
        return;
    }
    std::vector<Rect> holes;
    for (const Rect& h : view_globals().holes) holes.push_back(local_hole(h));
    // Clipped to the view before the holes are cut: a picture 1000 wide at x = -100 in a view 800
    // wide leaves 0 to 800.
    const Rect area = intersect(picture_rect(nullptr), {0, 0, frame_.w, frame_.h});
    widget_->set_cursor_rects(cut_holes(area, holes), remote_cursor_);
}

}  // namespace desk
