// The GTK picture view: placed by the overlay's get-child-position, drawn with cairo (black,
// clipped by the even-odd shape, the picture as an RGB24 surface in its rectangle, the view's
// overlay over it), clicks passed through the holes by the input shape, the host's pointer image
// set on motion. A tick callback redraws the overlay's parts only while it animates.
#include <gtk/gtk.h>

#include <cmath>
#include <memory>
#include <optional>

#include "gtk_drag_out.h"
#include "gtk_paint.h"
#include "gtk_shm_put.h"
#include "gtk_view_input.h"
#include "platform/gtk_view_widget.h"
#include "platform/uri_list.h"

namespace platform {
namespace {

// Keeps one drawing area for its whole life and moves it between windows: attach puts it on the
// window's GtkOverlay, detach takes it off. overlay_ and window_ are set and cleared together.
// Setters store their state and ask GTK to redraw, resize or reshape; GTK's signals come back
// through the static handlers, whose self is this object. Input from the area, the window and
// XWatch passes through deliver to events_, which may be null.
class GtkViewWidget final : public ViewWidget {
  public:
    explicit GtkViewWidget(std::string cache_folder);
    ~GtkViewWidget() override;
    GtkViewWidget(const GtkViewWidget&) = delete;
    GtkViewWidget& operator=(const GtkViewWidget&) = delete;

    void set_events(ViewWidgetEvents* events) override { events_ = events; }
    void attach(void* window) override;
    void detach() override;
    void* window() const override { return window_; }
    Size content_size() const override;
    double scale_factor() const override;
    void set_frame(Rect frame) override;
    void set_visible(bool visible) override { gtk_widget_set_visible(area_, visible); }
    // gtk_widget_is_visible also asks the parents, so a hidden window makes the view invisible
    // too.
    bool visible() const override { return window_ != nullptr && gtk_widget_is_visible(area_); }
    void set_contents(std::shared_ptr<const Picture> picture) override;
    void set_placement(Rect picture_rect, PictureFilter filter) override;
    void set_shape(const ShapePath* path) override;
    void set_opacity(double opacity) override { gtk_widget_set_opacity(area_, opacity); }
    void set_input_holes(const std::vector<Rect>& holes, bool pass_all) override;
    void set_cursor_rects(const std::vector<Rect>& rects,
                          std::shared_ptr<const CursorImage> cursor) override;
    void set_overlay(std::shared_ptr<ViewOverlay> overlay) override;
    void overlay_changed() override;
    bool reduced_motion() const override;
    bool has_focus() const override { return gtk_widget_has_focus(area_); }
    void take_focus() override { gtk_widget_grab_focus(area_); }
    void give_focus_away() override;
    bool window_active() const override {
        return window_ != nullptr && gtk_window_is_active(window_);
    }
    bool grab_pointer(double x, double y) override { return watch_->grab(area_, x, y); }
    void free_pointer() override { watch_->release(); }
    std::optional<std::string> layout_text() const override {
        return gtk_input::layout_text(gtk_widget_get_display(area_));
    }
    // The point is not used here; on_motion hands drag_out_ the motion events as they come.
    bool begin_drag_out(double, double, std::vector<DragOutItem> items,
                        std::shared_ptr<DragOutSaver> saver) override {
        return drag_out_->begin(std::move(items), std::move(saver));
    }

  private:
    static gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer self);
    static gboolean on_tick(GtkWidget*, GdkFrameClock*, gpointer self);
    static gboolean on_position(GtkOverlay*, GtkWidget* child, GdkRectangle* out, gpointer self);
    static gboolean on_motion(GtkWidget*, GdkEventMotion* e, gpointer self);
    static void on_scale(GObject*, GParamSpec*, gpointer self);
    static void on_shown(GtkWidget*, gpointer self);
    static void on_window_gone(GtkWidget*, gpointer self);
    static gboolean on_button(GtkWidget*, GdkEventButton* e, gpointer self);
    static gboolean on_scroll(GtkWidget*, GdkEventScroll* e, gpointer self);
    static gboolean on_focus(GtkWidget*, GdkEventFocus* e, gpointer self);
    static gboolean on_window_key(GtkWidget*, GdkEventKey* e, gpointer self);
    static void on_window_active(GObject*, GParamSpec*, gpointer self);
    static void on_keymap(GdkKeymap*, gpointer self);

    static gboolean on_drag_motion(GtkWidget*, GdkDragContext* c, gint x, gint y, guint time,
                                   gpointer self);
    static void on_drag_leave(GtkWidget*, GdkDragContext* c, guint time, gpointer self);
    static gboolean on_drag_drop(GtkWidget*, GdkDragContext* c, gint x, gint y, guint time,
                                 gpointer self);
    static void on_drag_data(GtkWidget*, GdkDragContext* c, gint x, gint y, GtkSelectionData* data,
                             guint info, guint time, gpointer self);
    void drag_answer(GdkDragContext* c, guint time);
    void forget_drag();

    bool put_directly();
    bool deliver(ViewInput in);
    void watch_window(bool on);

    void apply_input_shape();
    void point_at(double x, double y);
    void tell_window_changed() {
        if (events_ != nullptr) events_->window_changed();
    }

    // The view holds its own reference, so the area survives being removed from a container.
    GtkWidget* area_;
    GtkWindow* window_ = nullptr;
    GtkOverlay* overlay_ = nullptr;
    // Handler ids on the overlay and the window; they mean something only while window_ is set.
    gulong position_id_ = 0;
    gulong window_gone_id_ = 0;
    ViewWidgetEvents* events_ = nullptr;
    Rect frame_;
    std::shared_ptr<const Picture> contents_;
    Rect placement_;
    PictureFilter filter_ = PictureFilter::kBilinear;
    std::optional<ShapePath> shape_;
    std::shared_ptr<ViewOverlay> over_;
    // 0 while no tick callback is running, which is how overlay_changed knows to start one.
    guint tick_id_ = 0;
    std::vector<Rect> drawn_parts_;  // the overlay's parts at the last tick
    std::vector<Rect> holes_;
    bool pass_all_ = false;
    std::vector<Rect> cursor_rects_;
    std::shared_ptr<const CursorImage> cursor_image_;
    GdkCursor* cursor_ = nullptr;
    // The last pointer position, kept so that new cursor rectangles can be applied without waiting
    // for a motion.
    double pointer_x_ = -1, pointer_y_ = -1;
    std::unique_ptr<gtk_input::XWatch> watch_;
    // Refreshed when the keymap changes and copied into each record by deliver.
    uint8_t mod_masks_[8] = {};
    gulong key_press_id_ = 0, key_release_id_ = 0, active_id_ = 0;
    // The drag over the view: its files once asked for, where it is, and a leave that waits to
    // see whether a drop follows (GTK leaves just before it drops).
    GdkDragContext* drag_ = nullptr;
    // Asked: the data was requested for this drag. Known: drag_paths_ holds the answer. Dropping:
    // the next data to arrive belongs to the drop.
    bool drag_asked_ = false, drag_known_ = false, dropping_ = false;
    std::vector<std::string> drag_paths_;
    double drag_x_ = 0, drag_y_ = 0;
    guint leave_idle_ = 0;
    std::unique_ptr<gtk_drag::DragOut> drag_out_;  // before the area goes
    std::unique_ptr<gtk_paint::ShmPut> shm_put_;
};

// A new widget starts with a floating reference, and g_object_ref_sink turns it into one the view
// owns. area_ is declared ahead of drag_out_ and shm_put_, so it exists when their initialisers
// use it.
GtkViewWidget::GtkViewWidget(std::string cache_folder)
    : area_(GTK_WIDGET(g_object_ref_sink(gtk_drawing_area_new()))),
      drag_out_(std::make_unique<gtk_drag::DragOut>(area_, std::move(cache_folder))),
      shm_put_(gtk_paint::ShmPut::make(gtk_widget_get_display(area_))) {
    gtk_widget_set_can_focus(area_, TRUE);
    gtk_widget_add_events(area_, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK |
                                     GDK_BUTTON_RELEASE_MASK | GDK_SCROLL_MASK |
                                     GDK_SMOOTH_SCROLL_MASK | GDK_FOCUS_CHANGE_MASK);
    g_signal_connect(area_, "draw", G_CALLBACK(on_draw), this);
    g_signal_connect(area_, "button-press-event", G_CALLBACK(on_button), this);
    g_signal_connect(area_, "button-release-event", G_CALLBACK(on_button), this);
    g_signal_connect(area_, "scroll-event", G_CALLBACK(on_scroll), this);
    g_signal_connect(area_, "focus-in-event", G_CALLBACK(on_focus), this);
    g_signal_connect(area_, "focus-out-event", G_CALLBACK(on_focus), this);
    static const GtkTargetEntry kUris[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
    // With no default behaviour GTK neither answers the source nor finishes the drag, so the
    // handlers below must call gdk_drag_status and gtk_drag_finish themselves.
    gtk_drag_dest_set(area_, GtkDestDefaults(0), kUris, 1, GDK_ACTION_COPY);
    g_signal_connect(area_, "drag-motion", G_CALLBACK(on_drag_motion), this);
    g_signal_connect(area_, "drag-leave", G_CALLBACK(on_drag_leave), this);
    g_signal_connect(area_, "drag-drop", G_CALLBACK(on_drag_drop), this);
    g_signal_connect(area_, "drag-data-received", G_CALLBACK(on_drag_data), this);
    GdkDisplay* display = gtk_widget_get_display(area_);
    gtk_input::modifier_masks(display, mod_masks_);
    g_signal_connect(gdk_keymap_get_for_display(display), "keys-changed", G_CALLBACK(on_keymap),
                     this);
    // Group changes and raw motion take the same path as GTK's own events, so they also get the
    // modifier masks.
    watch_ =
        std::make_unique<gtk_input::XWatch>(display, [this](const ViewInput& in) { deliver(in); });
    g_signal_connect(area_, "motion-notify-event", G_CALLBACK(on_motion), this);
    g_signal_connect(area_, "notify::scale-factor", G_CALLBACK(on_scale), this);
    g_signal_connect(area_, "map", G_CALLBACK(on_shown), this);
    // The input shape is cut from the allocated size, so it is built again whenever that size is
    // given. The swapped connection passes the view as the first argument.
    g_signal_connect_swapped(area_, "size-allocate",
                             G_CALLBACK(+[](GtkViewWidget* self) { self->apply_input_shape(); }),
                             this);
}

GtkViewWidget::~GtkViewWidget() {
    // Cleared first, so that the detach below cannot call back into a host that is letting the
    // view go.
    events_ = nullptr;
    // The idle holds a plain pointer to this object and must not run after it is gone.
    if (leave_idle_ != 0) g_source_remove(leave_idle_);
    // The keymap belongs to the display and outlives the view; a handler left on it would run on
    // freed memory.
    g_signal_handlers_disconnect_by_data(gdk_keymap_get_for_display(gtk_widget_get_display(area_)),
                                         this);
    // This must come before watch_ is reset, because watch_window(false) releases the grab through
    // it.
    detach();
    watch_.reset();
    drag_out_.reset();
    g_signal_handlers_disconnect_by_data(area_, this);
    if (tick_id_ != 0) gtk_widget_remove_tick_callback(area_, tick_id_);
    g_object_unref(area_);
    if (cursor_ != nullptr) g_object_unref(cursor_);
}

void GtkViewWidget::attach(void* window) {
    auto* w = GTK_WINDOW(window);
    // Attaching to the current window again changes nothing and sends no notice.
    if (w == window_) return;
    detach();
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(w));
    // An overlay that is already the window's child is reused. That includes one made by an
    // earlier attach, since detach takes out the area and leaves the overlay in place.
    if (child != nullptr && GTK_IS_OVERLAY(child)) {
        overlay_ = GTK_OVERLAY(child);
    } else {
        GtkWidget* overlay = gtk_overlay_new();
        if (child != nullptr) {
            // Removing the child drops the container's reference, which may be the last one; this
            // extra reference keeps it alive until the overlay holds it.
            g_object_ref(child);
            gtk_container_remove(GTK_CONTAINER(w), child);
            gtk_container_add(GTK_CONTAINER(overlay), child);
            g_object_unref(child);
        }
        gtk_container_add(GTK_CONTAINER(w), overlay);
        gtk_widget_show(overlay);
        overlay_ = GTK_OVERLAY(overlay);
    }
    window_ = w;
    gtk_overlay_add_overlay(overlay_, area_);
    // GtkOverlay gives the area a window of its own. Pass-through keeps that window from catching
    // the clicks that the area's input shape lets by.
    gtk_overlay_set_overlay_pass_through(overlay_, area_, TRUE);
    position_id_ = g_signal_connect(overlay_, "get-child-position", G_CALLBACK(on_position), this);
    window_gone_id_ = g_signal_connect(window_, "destroy", G_CALLBACK(on_window_gone), this);
    watch_window(true);
    tell_window_changed();
}

void GtkViewWidget::detach() {
    if (window_ == nullptr) return;
    // The handlers come off while both pointers are still valid; the pointers are cleared before
    // the host is told, so it sees the view without a window.
    g_signal_handler_disconnect(overlay_, position_id_);
    g_signal_handler_disconnect(window_, window_gone_id_);
    watch_window(false);
    gtk_container_remove(GTK_CONTAINER(overlay_), area_);
    overlay_ = nullptr;
    window_ = nullptr;
    tell_window_changed();
}

// The window is being destroyed and takes its handlers with it, so the ids are forgotten and not
// disconnected. With window_ null, a later detach returns at once.
void GtkViewWidget::on_window_gone(GtkWidget*, gpointer self) {
    auto* w = static_cast<GtkViewWidget*>(self);
    w->watch_->release();
    w->key_press_id_ = w->key_release_id_ = w->active_id_ = 0;
    w->overlay_ = nullptr;
    w->window_ = nullptr;
    w->tell_window_changed();
}

Size GtkViewWidget::content_size() const {
    if (window_ == nullptr) return {};
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(overlay_), &a);
    // GTK gives a widget that has not been laid out yet a width of 1, so such an allocation is
    // passed over and the window's own size is used.
    if (gtk_widget_get_realized(GTK_WIDGET(overlay_)) && a.width > 1)
        return {double(a.width), double(a.height)};
    int w = 0, h = 0;
    gtk_window_get_size(window_, &w, &h);
    return {double(w), double(h)};
}

double GtkViewWidget::scale_factor() const {
    if (window_ == nullptr) return 1;
    const int s = gtk_widget_get_scale_factor(area_);
    return s > 0 ? s : 1;
}

void GtkViewWidget::set_frame(Rect frame) {
    frame_ = frame;
    // The resize makes the overlay ask for the child's position again, and on_position answers
    // with the new frame.
    gtk_widget_queue_resize(area_);
}

gboolean GtkViewWidget::on_position(GtkOverlay*, GtkWidget* child, GdkRectangle* out,
                                    gpointer self) {
    auto* w = static_cast<GtkViewWidget*>(self);
    // FALSE leaves the placing of the overlay's other children to GTK.
    if (child != w->area_) return FALSE;
    // Position and size are rounded separately: x 10.4 and width 99.6 become 10 and 100.
    out->x = int(std::lround(w->frame_.x));
    out->y = int(std::lround(w->frame_.y));
    out->width = int(std::lround(w->frame_.w));
    out->height = int(std::lround(w->frame_.h));
    return TRUE;
}

void GtkViewWidget::set_contents(std::shared_ptr<const Picture> picture) {
    // Stored before the direct put, which reads it, and kept afterwards because any later on_draw
    // must paint the same picture.
    contents_ = std::move(picture);
    if (!put_directly()) gtk_widget_queue_draw(area_);
}

// A picture that fills its rectangle pixel for pixel, with nothing drawn over it or around it
// that could change, goes into the window at once; whatever GTK paints there later draws the
// same picture. Anything else waits for GTK's next frame.
bool GtkViewWidget::put_directly() {
    // The server's put copies plain pixels: it cannot clip to a shape, blend an opacity, scale, or
    // keep an overlay on top, so any of these sends the picture through on_draw.
    if (!shm_put_ || !contents_ || window_ == nullptr || !gtk_widget_is_drawable(area_) || shape_ ||
        over_ || gtk_widget_get_opacity(area_) < 1 || gtk_widget_get_scale_factor(area_) != 1)
        return false;
    const Picture& p = *contents_;
    const int x = int(placement_.x), y = int(placement_.y);
    // The cast cuts off fractions, so comparing back finds them: 10.5 becomes 10 and is refused.
    // The size must match as well, since an 800 wide picture in an 801 wide rectangle would need
    // scaling.
    if (placement_.x != x || placement_.y != y || placement_.w != p.width ||
        placement_.h != p.height)
        return false;
    GtkAllocation a;
    gtk_widget_get_allocation(area_, &a);
    GdkWindow* window = gtk_widget_get_window(area_);
    // Inside the area, where its window shows; in the window's coordinates.
    cairo_region_t* clip = gdk_window_get_visible_region(window);
    const cairo_rectangle_int_t area = {a.x, a.y, a.width, a.height};
    const cairo_rectangle_int_t picture = {a.x + x, a.y + y, p.width, p.height};
    cairo_region_intersect_rectangle(clip, &area);
    cairo_region_intersect_rectangle(clip, &picture);
    // The put can still be refused, for example with both buffers busy; false then makes
    // set_contents queue an ordinary draw.
    const bool put = shm_put_->put(window, p, a.x + x, a.y + y, clip);
    cairo_region_destroy(clip);
    return put;
}

void GtkViewWidget::set_placement(Rect picture_rect, PictureFilter filter) {
    placement_ = picture_rect;
    filter_ = filter;
    gtk_widget_queue_draw(area_);
}

void GtkViewWidget::set_shape(const ShapePath* path) {
    if (path == nullptr) {
        shape_.reset();
    } else {
        // The path is copied, so the caller's may go away after the call.
        shape_ = *path;
    }
    gtk_widget_queue_draw(area_);
}

gboolean GtkViewWidget::on_draw(GtkWidget*, cairo_t* cr, gpointer self) {
    auto* w = static_cast<GtkViewWidget*>(self);
    gtk_paint::paint_view(cr, w->shape_ ? &*w->shape_ : nullptr, w->contents_.get(), w->placement_,
                          w->filter_);
    // Still inside the shape's clip.
    if (w->over_) w->over_->draw(cr);
    // TRUE stops further draw handlers, as the view has painted itself completely.
    return TRUE;
}

void GtkViewWidget::set_overlay(std::shared_ptr<ViewOverlay> overlay) {
    over_ = std::move(overlay);
    overlay_changed();
}

void GtkViewWidget::overlay_changed() {
    gtk_widget_queue_draw(area_);
    // At most one callback runs at a time. The present parts are recorded first, so that the first
    // tick can also redraw the place the overlay moves away from.
    if (tick_id_ == 0 && over_ && over_->animating()) {
        drawn_parts_ = over_->parts();
        tick_id_ = gtk_widget_add_tick_callback(area_, on_tick, this, nullptr);
    }
}

// Where the overlay was and where it is now are drawn again; the rest of the picture is not.
gboolean GtkViewWidget::on_tick(GtkWidget*, GdkFrameClock*, gpointer self) {
    auto* w = static_cast<GtkViewWidget*>(self);
    // With the overlay taken away the new list is empty, and the old places are still redrawn once
    // so that nothing of it remains.
    std::vector<Rect> parts = w->over_ ? w->over_->parts() : std::vector<Rect>{};
    for (const auto* list : {&w->drawn_parts_, &parts}) {
        for (const Rect& r : *list) {
            // Edges are rounded outwards so that partly covered pixels are redrawn: x 10.3 with
            // width 5.2 ends at 15.5, which gives x 10 and width 6.
            const int x = int(std::floor(r.x)), y = int(std::floor(r.y));
            gtk_widget_queue_draw_area(w->area_, x, y, int(std::ceil(r.x + r.w)) - x,
                                       int(std::ceil(r.y + r.h)) - y);
        }
    }
    w->drawn_parts_ = std::move(parts);
    // Tested after the parts are queued, so the final position is drawn too before the callback
    // stops.
    if (w->over_ && w->over_->animating()) return G_SOURCE_CONTINUE;
    // G_SOURCE_REMOVE ends the callback; an id left here would keep overlay_changed from starting
    // a new one and make the destructor remove one that no longer exists.
    w->tick_id_ = 0;
    w->drawn_parts_.clear();
    return G_SOURCE_REMOVE;
}

bool GtkViewWidget::reduced_motion() const {
    // Starts as TRUE, so motion counts as reduced only when the setting itself says that
    // animations are off.
    gboolean animations = TRUE;
    g_object_get(gtk_widget_get_settings(area_), "gtk-enable-animations", &animations, nullptr);
    return animations == FALSE;
}

void GtkViewWidget::set_input_holes(const std::vector<Rect>& holes, bool pass_all) {
    holes_ = holes;
    pass_all_ = pass_all;
    apply_input_shape();
}

// Bounds minus holes; nothing at all while everything passes through.
void GtkViewWidget::apply_input_shape() {
    // Before the area is realized it has no window to shape. The holes stay stored, and the map
    // and size-allocate handlers come back here.
    if (!gtk_widget_get_realized(area_)) return;
    const cairo_rectangle_int_t all = {0, 0, gtk_widget_get_allocated_width(area_),
                                       gtk_widget_get_allocated_height(area_)};
    // An empty region takes no input anywhere; subtracting the holes from it changes nothing, so
    // pass_all wins over them.
    cairo_region_t* region =
        pass_all_ ? cairo_region_create() : cairo_region_create_rectangle(&all);
    for (const Rect& h : holes_) {
        const cairo_rectangle_int_t r = {int(std::floor(h.x)), int(std::floor(h.y)),
                                         int(std::ceil(h.w)), int(std::ceil(h.h))};
        cairo_region_subtract_rectangle(region, &r);
    }
    gtk_widget_input_shape_combine_region(area_, region);
    cairo_region_destroy(region);
}

void GtkViewWidget::set_cursor_rects(const std::vector<Rect>& rects,
                                     std::shared_ptr<const CursorImage> cursor) {
    cursor_rects_ = rects;
    // Images are compared by pointer, so passing the same one again keeps the GdkCursor already
    // built.
    if (cursor != cursor_image_) {
        cursor_image_ = std::move(cursor);
        if (cursor_ != nullptr) g_object_unref(cursor_);
        cursor_ = cursor_image_
                      ? gtk_paint::make_cursor(gtk_widget_get_display(area_), *cursor_image_)
                      : nullptr;
    }
    // The pointer may be resting over a rectangle that has just changed, with no motion event to
    // follow, so the cursor is chosen again from the last position.
    point_at(pointer_x_, pointer_y_);
}

gboolean GtkViewWidget::on_motion(GtkWidget*, GdkEventMotion* e, gpointer self) {
    auto* w = static_cast<GtkViewWidget*>(self);
    w->point_at(e->x, e->y);
    // Noted before delivery, so drag_out_ already has this event if the host calls begin_drag_out
    // while handling it.
    w->drag_out_->note_motion(*e);
    ViewInput in;
    in.kind = ViewInputKind::kMotion;
    in.x = e->x;
    in.y = e->y;
    in.state = e->state & 0xff;
    in.time_ms = e->time;
    w->deliver(in);
    return FALSE;
}

// Takes the record by value in order to add the current modifier masks. The result says whether
// the host used the input; without a host it is false.
bool GtkViewWidget::deliver(ViewInput in) {
    if (events_ == nullptr) return false;
    std::copy(mod_masks_, mod_masks_ + 8, in.mod_masks);
    return events_->input(in);
}

gboolean GtkViewWidget::on_button(GtkWidget*, GdkEventButton* e, gpointer self) {
    const auto in = gtk_input::from_button(*e);
    // TRUE stops GTK from passing the event on. An event from_button does not use gives FALSE and
    // travels further.
    return in && static_cast<GtkViewWidget*>(self)->deliver(*in);
}

gboolean GtkViewWidget::on_scroll(GtkWidget*, GdkEventScroll* e, gpointer self) {
    const auto in = gtk_input::from_scroll(*e);
    return in && static_cast<GtkViewWidget*>(self)->deliver(*in);
}

gboolean GtkViewWidget::on_focus(GtkWidget*, GdkEventFocus* e, gpointer self) {
    ViewInput in;
    in.kind = e->in != 0 ? ViewInputKind::kFocusIn : ViewInputKind::kFocusOut;
    static_cast<GtkViewWidget*>(self)->deliver(in);
    // FALSE lets GTK's own focus handling go on, whatever the host answered.
    return FALSE;
}

// Keys reach the view before the window's accelerators and mnemonics while it has the focus.
gboolean GtkViewWidget::on_window_key(GtkWidget*, GdkEventKey* e, gpointer self) {
    auto* w = static_cast<GtkViewWidget*>(self);
    if (!gtk_widget_has_focus(w->area_)) return FALSE;
    // When the host uses the key, TRUE keeps the window's default handler, where accelerators and
    // mnemonics are tried, from running.
    return w->deliver(gtk_input::from_key(*e));
}

void GtkViewWidget::on_window_active(GObject*, GParamSpec*, gpointer self) {
    auto* w = static_cast<GtkViewWidget*>(self);
    // The property changes on gain as well as on loss; only the loss is reported.
    if (w->window_ == nullptr || gtk_window_is_active(w->window_)) return;
    ViewInput in;
    in.kind = ViewInputKind::kWindowLost;
    w->deliver(in);
}

void GtkViewWidget::on_keymap(GdkKeymap*, gpointer self) {
    auto* w = static_cast<GtkViewWidget*>(self);
    gtk_input::modifier_masks(gtk_widget_get_display(w->area_), w->mod_masks_);
}

void GtkViewWidget::watch_window(bool on) {
    // Must run with window_ set, both to connect and to disconnect; attach sets it beforehand and
    // detach clears it afterwards.
    if (on) {
        key_press_id_ =
            g_signal_connect(window_, "key-press-event", G_CALLBACK(on_window_key), this);
        key_release_id_ =
            g_signal_connect(window_, "key-release-event", G_CALLBACK(on_window_key), this);
        active_id_ =
            g_signal_connect(window_, "notify::is-active", G_CALLBACK(on_window_active), this);
        return;
    }
    // A grab must not outlast the view's stay in the window, or the pointer would remain blank and
    // held.
    watch_->release();
    for (gulong* id : {&key_press_id_, &key_release_id_, &active_id_}) {
        if (*id != 0) g_signal_handler_disconnect(window_, *id);
        *id = 0;
    }
}

void GtkViewWidget::point_at(double x, double y) {
    // Stored even when there is no window yet, for set_cursor_rects to use later.
    pointer_x_ = x;
    pointer_y_ = y;
    GdkWindow* win = gtk_widget_get_window(area_);
    if (win == nullptr) return;
    bool inside = false;
    for (const Rect& r : cursor_rects_)
        inside = inside || (x >= r.x && y >= r.y && x < r.x + r.w && y < r.y + r.h);
    // A null cursor makes the window use its parent's.
    gdk_window_set_cursor(win, inside ? cursor_ : nullptr);
}

void GtkViewWidget::on_scale(GObject*, GParamSpec*, gpointer self) {
    auto* w = static_cast<GtkViewWidget*>(self);
    if (w->events_ != nullptr) w->events_->scale_changed();
}

void GtkViewWidget::on_shown(GtkWidget*, gpointer self) {
    auto* w = static_cast<GtkViewWidget*>(self);
    // Holes set before the area had a window take effect here.
    w->apply_input_shape();
    w->tell_window_changed();
}

void GtkViewWidget::give_focus_away() {
    // Without the focus there is nothing to give, and going on would take it from whichever widget
    // has it.
    if (!has_focus() || window_ == nullptr) return;
    // What lies beneath is the overlay's own child (the application's page).
    GtkWidget* beneath = gtk_bin_get_child(GTK_BIN(overlay_));
    if (beneath != nullptr && gtk_widget_get_can_focus(beneath)) {
        gtk_widget_grab_focus(beneath);
    } else {
        // With nothing below that can take the focus, the window is left with no focused widget.
        gtk_window_set_focus(window_, nullptr);
    }
}

// Files dragged from this program's own windows are not taken.
gboolean GtkViewWidget::on_drag_motion(GtkWidget* area, GdkDragContext* c, gint x, gint y,
                                       guint time, gpointer self) {
    auto* w = static_cast<GtkViewWidget*>(self);
    const GdkAtom target = gtk_drag_dest_find_target(area, c, nullptr);
    if (gtk_drag_get_source_widget(c) != nullptr || target == GDK_NONE) {
        gdk_drag_status(c, GdkDragAction(0), time);
        return TRUE;
    }
    // The drag is over the view again, so a leave still waiting must not clear its state.
    if (w->leave_idle_ != 0) {
        g_source_remove(w->leave_idle_);
        w->leave_idle_ = 0;
    }
    // Another context means another drag, so the paths and flags of the earlier one are dropped.
    if (c != w->drag_) {
        w->forget_drag();
        w->drag_ = c;
    }
    w->drag_x_ = x;
    w->drag_y_ = y;
    // One request is enough for a drag, however many motions follow.
    if (!w->drag_asked_) {
        w->drag_asked_ = true;
        gtk_drag_get_data(area, c, target, time);
    }
    if (w->drag_known_) {
        w->drag_answer(c, time);
    } else {
        gdk_drag_status(c, GdkDragAction(0), time);
    }
    return TRUE;
}

void GtkViewWidget::drag_answer(GdkDragContext* c, guint time) {
    // The host is asked anew for each position, since it may take files in one place and refuse
    // them in another.
    const bool copy = events_ != nullptr && events_->drag_over(drag_x_, drag_y_, drag_paths_);
    gdk_drag_status(c, copy ? GDK_ACTION_COPY : GdkDragAction(0), time);
}

void GtkViewWidget::forget_drag() {
    drag_ = nullptr;
    drag_asked_ = drag_known_ = dropping_ = false;
    drag_paths_.clear();
}

void GtkViewWidget::on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer self) {
    auto* w = static_cast<GtkViewWidget*>(self);
    // One waiting idle is enough; it clears the state for whichever leave came first.
    if (w->leave_idle_ != 0) return;
    w->leave_idle_ = g_idle_add(
        +[](gpointer data) -> gboolean {
            auto* me = static_cast<GtkViewWidget*>(data);
            // Returning G_SOURCE_REMOVE ends this source, so its id must be forgotten before
            // on_drag_motion or the destructor tries to remove it.
            me->leave_idle_ = 0;
            // After a drop the state must stay, because on_drag_data still needs drag_ and the
            // position.
            if (me->dropping_) return G_SOURCE_REMOVE;
            me->forget_drag();
            if (me->events_ != nullptr) me->events_->drag_gone();
            return G_SOURCE_REMOVE;
        },
        w);
}

gboolean GtkViewWidget::on_drag_drop(GtkWidget* area, GdkDragContext* c, gint x, gint y, guint time,
                                     gpointer self) {
    auto* w = static_cast<GtkViewWidget*>(self);
    const GdkAtom target = gtk_drag_dest_find_target(area, c, nullptr);
    if (gtk_drag_get_source_widget(c) != nullptr || target == GDK_NONE) {
        // The source waits for a finish even when the drop is refused.
        gtk_drag_finish(c, FALSE, FALSE, time);
        return TRUE;
    }
    w->drag_ = c;
    // Set before the data is requested, so that its arrival is handled as the drop. The drag stays
    // open until on_drag_data finishes it.
    w->dropping_ = true;
    w->drag_x_ = x;
    w->drag_y_ = y;
    gtk_drag_get_data(area, c, target, time);
    return TRUE;
}

void GtkViewWidget::on_drag_data(GtkWidget*, GdkDragContext* c, gint, gint, GtkSelectionData* data,
                                 guint, guint time, gpointer self) {
    auto* w = static_cast<GtkViewWidget*>(self);
    // Data for a drag already forgotten or replaced is ignored; forget_drag sets drag_ to null, so
    // a second reply after a finished drop ends here as well.
    if (c != w->drag_) return;
    const guchar* bytes = gtk_selection_data_get_data(data);
    const gint length = gtk_selection_data_get_length(data);
    std::vector<std::string> paths;
    // Missing or empty data leaves the list empty, and the host still gets to answer for it.
    if (bytes != nullptr && length > 0)
        paths =
            uri_list_paths(std::string_view(reinterpret_cast<const char*>(bytes), size_t(length)));
    if (w->dropping_) {
        const bool taken = w->events_ != nullptr && w->events_->drop(w->drag_x_, w->drag_y_, paths);
        // The host's answer is reported as the drop's success. The second flag stays FALSE because
        // the files are copied, so the source must not delete them.
        gtk_drag_finish(c, taken, FALSE, time);
        w->forget_drag();
        return;
    }
    w->drag_paths_ = std::move(paths);
    w->drag_known_ = true;
    // The source was told "no" while the files were on their way; answering now corrects that even
    // if the pointer does not move again.
    w->drag_answer(c, time);
}

}  // namespace

std::unique_ptr<ViewWidget> make_gtk_view_widget(std::string cache_folder) {
    // An empty folder name selects a folder of the application's own under the user's cache
    // directory.
    if (cache_folder.empty())
        cache_folder = std::string(g_get_user_cache_dir()) + "/app.halvane.desktop";
    return std::make_unique<GtkViewWidget>(std::move(cache_folder));
}

}  // namespace platform
