// A GTK shell window: toplevel, overlay, web view and the view's script handlers.
#include "app/shell/gtk/gtk_window.h"

#include <gdk/gdkx.h>

#include <algorithm>
#include <cmath>

#include "app/shell/gtk/automation.h"
#include "app/shell/gtk/gtk_shell.h"
#include "app/shell/json_text.h"
#include "app/shell/languages.h"
#include "app/shell/navigation.h"

namespace shell::gtk {
namespace {

constexpr const char* kShim =
#include "app/shell/ipc_shim.inc"
    ;

// `window[name] = JSON.parse(text)`, with both strings written as JSON literals: nothing of
// the value can end up as source.
std::string init_global_script(const InitGlobal& g) {
    const auto name = to_json_text(g.name);
    const auto text = to_json_text(to_json_text(g.value));
    return "Object.defineProperty(window, " + name + ", {value: JSON.parse(" + text +
           "), enumerable: true});";
}

// A timestamp the window manager takes as the user's own: bringing a window forward on a second
// launch or a tray click is what the user asked for, and openbox refuses activation requests
// older than the last input it saw (it then only marks the window as wanting attention).
guint32 activation_time(GtkWidget* window) {
    auto* gdk = gtk_widget_get_window(window);
    if (gdk && GDK_IS_X11_WINDOW(gdk)) return gdk_x11_get_server_time(gdk);
    return GDK_CURRENT_TIME;
}

int physical(int logical, double scale) {
    return static_cast<int>(std::lround(logical * scale));
}

}  // namespace

std::vector<Rect> corner_strips(const RoundedRect& r) {
    const int w = std::max(r.rect.width, 0), h = std::max(r.rect.height, 0);
    const int radius = std::clamp(r.radius, 0, std::min(w, h) / 2);
    std::vector<Rect> out;
    if (w == 0 || h == 0) return out;
    // One strip a row through the corners, inset to the circle at the row's middle.
    for (int dy = 0; dy < radius; ++dy) {
        const double off = radius - dy - 0.5;
        const int inset = static_cast<int>(
            std::lround(radius - std::sqrt(std::max(0.0, double(radius) * radius - off * off))));
        out.push_back({r.rect.x + inset, r.rect.y + dy, w - 2 * inset, 1});
        out.push_back({r.rect.x + inset, r.rect.y + h - 1 - dy, w - 2 * inset, 1});
    }
    out.push_back({r.rect.x, r.rect.y + radius, w, h - 2 * radius});
    return out;
}

GtkShellWindow::GtkShellWindow(GtkShell& shell, const WindowOptions& options)
    : shell_(shell), options_(options) {
    auto* manager = webkit_user_content_manager_new();
    add_scripts(manager);
    view_ = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", shell.web_context(), "user-content-manager", manager,
        "is-controlled-by-automation", automation_switch(), nullptr));
    g_object_unref(manager);
    auto* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_policy), this);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    overlay_ = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay_), GTK_WIDGET(view_));
    gtk_container_add(GTK_CONTAINER(window_), overlay_);
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(on_state), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(window_, "map-event", G_CALLBACK(on_configure), this);
    g_signal_connect(window_, "unmap-event", G_CALLBACK(on_configure), this);
    g_signal_connect(window_, "notify::is-active", G_CALLBACK(on_active), this);
    g_signal_connect(window_, "composited-changed", G_CALLBACK(on_composited), this);
    apply_options();
    gtk_widget_show_all(overlay_);
    webkit_web_view_load_uri(view_, asset_url(options_.page).c_str());
}

GtkShellWindow::~GtkShellWindow() {
    g_signal_handlers_disconnect_by_data(window_, this);
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view_), this);
    gtk_widget_destroy(window_);
}

void GtkShellWindow::add_scripts(WebKitUserContentManager* manager) {
    auto add = [manager](const std::string& source) {
        auto* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(manager, script);
        webkit_user_script_unref(script);
    };
    add(kShim);
    add(languages_script(shell_.languages()));
    if (options_.init_global) add(init_global_script(*options_.init_global));
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "halvane",
                                                                           nullptr);
    g_signal_connect(manager, "script-message-with-reply-received::halvane", G_CALLBACK(on_message),
                     this);
}

void GtkShellWindow::apply_options() {
    auto* w = GTK_WINDOW(window_);
    gtk_window_set_title(w, options_.title.c_str());
    // Tools find a window by its process (_NET_WM_PID, set by GDK) and this role.
    gtk_window_set_role(w, options_.label.c_str());
    if (options_.client_side_decoration) {
        // A titlebar widget, even one never shown, makes GTK draw the frame itself: the window
        // manager adds none, and the page's own strip is the title bar.
        gtk_window_set_titlebar(w, gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));
    }
    gtk_window_set_default_size(w, options_.size.width, options_.size.height);
    if (!options_.resizable) {
        fix_size(options_.size);
    } else if (options_.min_size.width > 0 || options_.min_size.height > 0) {
        GdkGeometry hints{};
        hints.min_width = options_.min_size.width;
        hints.min_height = options_.min_size.height;
        gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (options_.centred) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
    gtk_window_set_decorated(w, options_.decorations);
    gtk_window_set_keep_above(w, options_.always_on_top);
    if (options_.all_workspaces) gtk_window_stick(w);
    gtk_window_set_focus_on_map(w, options_.focused);
    if (options_.transparent) {
        auto* screen = gtk_widget_get_screen(window_);
        if (auto* visual = gdk_screen_get_rgba_visual(screen))
            gtk_widget_set_visual(window_, visual);
        gtk_widget_set_app_paintable(window_, TRUE);
        const GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view_, &clear);
    }
    if (!options_.file_drop) gtk_drag_dest_unset(GTK_WIDGET(view_));
    // A never-shown web view lays out at width 0 and runs no frames; a realized one lays out.
    if (!options_.visible && options_.transparent) gtk_widget_realize(window_);
    if (options_.visible) options_.focused ? show() : show_without_focus();
}

// The window manager forgets a hidden window's desktop and place: it places it anew, as a new
// window, so "on every desktop" and the place it was hidden at are asked again.
void GtkShellWindow::map_on_desktops() {
    if (options_.all_workspaces) gtk_window_stick(GTK_WINDOW(window_));
    if (hidden_at_ && !gtk_widget_get_visible(window_)) {
        gtk_window_move(GTK_WINDOW(window_), hidden_at_->x, hidden_at_->y);
        // GTK moves the window there only when the place differs from the last one it asked for
        // itself; a place asked for while shown, or the window manager's, is none of those. A
        // frameless window's place is its own (no shadow or frame around it): it is moved there.
        auto* gdk = gtk_widget_get_window(window_);
        if (gdk && options_.frameless()) gdk_window_move(gdk, hidden_at_->x, hidden_at_->y);
    }
    gtk_widget_show(window_);
}

void GtkShellWindow::show() {
    gtk_window_set_focus_on_map(GTK_WINDOW(window_), TRUE);
    map_on_desktops();
    gtk_window_present_with_time(GTK_WINDOW(window_), activation_time(window_));
}

void GtkShellWindow::show_without_focus() {
    gtk_window_set_focus_on_map(GTK_WINDOW(window_), FALSE);
    map_on_desktops();
}

void GtkShellWindow::hide() {
    if (gtk_widget_get_visible(window_)) {
        Point at;
        gtk_window_get_position(GTK_WINDOW(window_), &at.x, &at.y);
        hidden_at_ = at;
    }
    gtk_widget_hide(window_);
}
void GtkShellWindow::minimize() {
    gtk_window_iconify(GTK_WINDOW(window_));
}
void GtkShellWindow::unminimize() {
    gtk_window_deiconify(GTK_WINDOW(window_));
}
void GtkShellWindow::maximize() {
    gtk_window_maximize(GTK_WINDOW(window_));
}
void GtkShellWindow::unmaximize() {
    gtk_window_unmaximize(GTK_WINDOW(window_));
}
void GtkShellWindow::set_fullscreen(bool on) {
    on ? gtk_window_fullscreen(GTK_WINDOW(window_)) : gtk_window_unfullscreen(GTK_WINDOW(window_));
}
void GtkShellWindow::set_focus() {
    gtk_window_present_with_time(GTK_WINDOW(window_), activation_time(window_));
}

void GtkShellWindow::request_close() {
    // The title bar's road: a delete event, which the close handler may cancel. Later, so that
    // a handler destroying the window never runs under the caller.
    shell_.post_main([&shell = shell_, label = options_.label] {
        if (auto* w = dynamic_cast<GtkShellWindow*>(shell.window(label)))
            gtk_window_close(GTK_WINDOW(w->widget()));
    });
}

void GtkShellWindow::set_title(const std::string& title) {
    gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
}

void GtkShellWindow::set_size(Size size) {
    if (!options_.resizable) fix_size(size);
    const int width = std::max(1, size.width), height = std::max(1, size.height);
    gtk_window_resize(GTK_WINDOW(window_), width, height);
    // GTK lays out a hidden window only once it is shown again, and its page would measure its
    // click region at the old size until then: a narrowed window would come back with a region
    // outside it, an empty shape, in which the view draws no frame and so the page never learns
    // its new size. The view of a realized, frameless window fills it: it takes the size now, and
    // the window, still due its own layout, is sized and placed as usual when shown.
    if (gtk_widget_get_realized(window_) && !gtk_widget_get_visible(window_) &&
        options_.frameless()) {
        GtkAllocation allocation{0, 0, width, height};
        gtk_widget_size_allocate(GTK_WIDGET(view_), &allocation);
    }
}

// GTK never shrinks a window it was told is not resizable below its first size (200 x 200 when
// realized before it was ever shown), nor always grows it: such a window stays resizable to GTK,
// and equal minimum and maximum sizes keep the user and the window manager from resizing it.
void GtkShellWindow::fix_size(Size size) {
    GdkGeometry hints{};
    hints.min_width = hints.max_width = std::max(1, size.width);
    hints.min_height = hints.max_height = std::max(1, size.height);
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints,
                                  static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

void GtkShellWindow::set_position(Point position) {
    const double s = scale_factor();
    const Point at{static_cast<int>(position.x / s), static_cast<int>(position.y / s)};
    // A hidden frameless window is placed anew when shown: it is moved there again then. A framed
    // one is left to GTK, whose place counts its frame or shadow.
    if (gtk_widget_get_visible(window_) || !options_.frameless()) {
        hidden_at_.reset();
    } else {
        hidden_at_ = at;
    }
    gtk_window_move(GTK_WINDOW(window_), at.x, at.y);
}

bool GtkShellWindow::is_visible() const {
    return gtk_widget_get_visible(window_);
}

bool GtkShellWindow::is_focused() const {
    return gtk_window_is_active(GTK_WINDOW(window_));
}

Size GtkShellWindow::inner_size() const {
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
    const double s = scale_factor();
    return {physical(w, s), physical(h, s)};
}

Point GtkShellWindow::outer_position() const {
    int x = 0, y = 0;
    // For a hidden window GTK answers a place it once asked for itself, not where it comes back.
    if (hidden_at_ && !gtk_widget_get_visible(window_) && options_.frameless()) {
        x = hidden_at_->x;
        y = hidden_at_->y;
    } else {
        gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
    }
    const double s = scale_factor();
    return {physical(x, s), physical(y, s)};
}

std::optional<Monitor> GtkShellWindow::current_monitor() const {
    auto* gdk = gtk_widget_get_window(window_);
    auto* display = gtk_widget_get_display(window_);
    auto* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk)
                        : gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return std::nullopt;
    GdkRectangle r;
    gdk_monitor_get_geometry(monitor, &r);
    const int s = gdk_monitor_get_scale_factor(monitor);
    const char* model = gdk_monitor_get_model(monitor);
    return Monitor{
        model ? model : "", {r.x * s, r.y * s, r.width * s, r.height * s}, static_cast<double>(s)};
}

double GtkShellWindow::scale_factor() const {
    return gtk_widget_get_scale_factor(window_);
}

void GtkShellWindow::set_input_region(const std::optional<std::vector<RoundedRect>>& rects) {
    region_ = rects;
    apply_shape();
    shell_.publish();
}

void GtkShellWindow::apply_shape() {
    if (!region_) {
        gtk_widget_input_shape_combine_region(window_, nullptr);
        gtk_widget_shape_combine_region(window_, nullptr);
        return;
    }
    auto* strips = cairo_region_create();
    auto* plain = cairo_region_create();
    for (const auto& r : *region_) {
        const cairo_rectangle_int_t whole{r.rect.x, r.rect.y, r.rect.width, r.rect.height};
        cairo_region_union_rectangle(plain, &whole);
        for (const auto& strip : corner_strips(r)) {
            const cairo_rectangle_int_t c{strip.x, strip.y, strip.width, strip.height};
            cairo_region_union_rectangle(strips, &c);
        }
    }
    // openbox's frame takes the clicks of an input shape alone; the bounding shape lets them
    // through. Without a compositor the bounding shape also cuts the corners that would show
    // black; with one the corners blend, and the plain rectangles keep the edges smooth.
    gtk_widget_input_shape_combine_region(window_, strips);
    const bool composited = gdk_screen_is_composited(gtk_widget_get_screen(window_));
    gtk_widget_shape_combine_region(window_, composited ? plain : strips);
    cairo_region_destroy(strips);
    cairo_region_destroy(plain);
}

void GtkShellWindow::on_composited(GtkWidget*, gpointer self) {
    static_cast<GtkShellWindow*>(self)->apply_shape();
}

std::vector<Rect> GtkShellWindow::screen_rects() const {
    auto* gdk = gtk_widget_get_window(window_);
    if (!gdk || !gtk_widget_get_mapped(window_) || minimized_) return {};
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    const double s = scale_factor();
    if (!region_) {
        return {Rect{physical(frame.x, s), physical(frame.y, s), physical(frame.width, s),
                     physical(frame.height, s)}};
    }
    // A shaped window shows only its region.
    std::vector<Rect> out;
    for (const auto& r : *region_) {
        out.push_back(Rect{physical(frame.x + r.rect.x, s), physical(frame.y + r.rect.y, s),
                           physical(r.rect.width, s), physical(r.rect.height, s)});
    }
    return out;
}

void GtkShellWindow::deliver(const std::string& text) {
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&args, "{sv}", "m", g_variant_new_string(text.c_str()));
    webkit_web_view_call_async_javascript_function(view_, "window.__HALVANE_IPC__.deliver(m)", -1,
                                                   g_variant_builder_end(&args), nullptr, nullptr,
                                                   nullptr, nullptr, nullptr);
}

gboolean GtkShellWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* w = static_cast<GtkShellWindow*>(self);
    bool cancel = false;
    // May destroy this window; return at once.
    w->shell_.close_requested(w->options_.label, &cancel);
    return TRUE;
}

gboolean GtkShellWindow::on_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    auto* w = static_cast<GtkShellWindow*>(self);
    w->minimized_ = event->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
    w->maximized_ = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
    w->fullscreen_ = event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
    w->shell_.publish();
    return FALSE;
}

void GtkShellWindow::on_active(GObject*, GParamSpec*, gpointer self) {
    auto* w = static_cast<GtkShellWindow*>(self);
    w->shell_.focus_changed(w->options_.label, gtk_window_is_active(GTK_WINDOW(w->window_)));
}

void GtkShellWindow::start_dragging() {
    auto* display = gtk_widget_get_display(window_);
    auto* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // The press that started the drag may be some time past: the current time keeps the window
    // manager from refusing a grab older than its last event.
    gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, GDK_CURRENT_TIME);
}

gboolean GtkShellWindow::on_configure(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<GtkShellWindow*>(self)->shell_.publish();
    return FALSE;
}

gboolean GtkShellWindow::on_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (uri && navigation_allowed(uri)) return FALSE;
    }
    // Elsewhere, or a new window: the bridge answers whatever document a view shows.
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

gboolean GtkShellWindow::on_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self) {
    auto* w = static_cast<GtkShellWindow*>(self);
    webkit_script_message_reply_ref(reply);
    auto* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    std::string text;
    if (jsc_value_is_string(value)) {
        char* s = jsc_value_to_string(value);
        text = s;
        g_free(s);
    }
    auto& shell = w->shell_;
    w->shell_.bridge().on_message(w->options_.label, text, [&shell, reply, context](std::string r) {
        auto answer = [reply, context, r = std::move(r)] {
            auto* js = jsc_value_new_string(context, r.c_str());
            webkit_script_message_reply_return_value(reply, js);
            g_object_unref(js);
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        };
        // An answer given on the main thread goes back at once; from elsewhere it hops there.
        if (shell.on_main_thread()) {
            answer();
        } else {
            shell.post_main(std::move(answer));
        }
    });
    return TRUE;
}

std::optional<void*> toolkit_window(Shell& shell, std::string_view label) {
    Window* window = shell.window(label);
    if (window == nullptr) return std::nullopt;
    auto* gtk = dynamic_cast<GtkShellWindow*>(window);
    return gtk != nullptr ? static_cast<void*>(gtk->widget()) : nullptr;
}

}  // namespace shell::gtk
