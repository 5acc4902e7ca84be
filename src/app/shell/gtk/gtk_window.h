#pragma once
// One window of the GTK shell: the toplevel, its overlay, the web view at the overlay's base and
// the view's own user content manager, which carries the page shim, the init global and the
// command handler.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string_view>
#include <vector>

#include "app/shell/shell.h"
#include "app/shell/window.h"

namespace shell::gtk {

class GtkShell;

class GtkShellWindow final : public Window {
  public:
    GtkShellWindow(GtkShell& shell, const WindowOptions& options);
    ~GtkShellWindow() override;
    GtkShellWindow(const GtkShellWindow&) = delete;
    GtkShellWindow& operator=(const GtkShellWindow&) = delete;

    const std::string& label() const override { return options_.label; }
    void show() override;
    void show_without_focus() override;
    void hide() override;
    void minimize() override;
    void unminimize() override;
    void maximize() override;
    void unmaximize() override;
    void set_fullscreen(bool on) override;
    void set_focus() override;
    void request_close() override;
    void set_title(const std::string& title) override;
    void set_size(Size size) override;
    void set_position(Point position) override;
    bool is_visible() const override;
    bool is_minimized() const override { return minimized_; }
    bool is_maximized() const override { return maximized_; }
    bool is_fullscreen() const override { return fullscreen_; }
    bool is_focused() const override;
    Size inner_size() const override;
    Point outer_position() const override;
    std::optional<Monitor> current_monitor() const override;
    double scale_factor() const override;
    void set_input_region(const std::optional<std::vector<RoundedRect>>& rects) override;

    // Moves the window with the pointer, as a press on a title bar does.
    void start_dragging();
    // Hands a text to the page's deliver().
    void deliver(const std::string& text);
    const WindowOptions& options() const { return options_; }
    GtkWidget* widget() const { return window_; }
    GtkOverlay* overlay() const { return GTK_OVERLAY(overlay_); }
    WebKitWebView* view() const { return view_; }
    // The window's frame on the screen in physical pixels, when it is shown; a shaped window's
    // region rectangles.
    std::vector<Rect> screen_rects() const;

  private:
    void map_on_desktops();
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
    static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer self);
    static void on_active(GObject*, GParamSpec*, gpointer self);
    static gboolean on_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                              WebKitPolicyDecisionType type, gpointer self);
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer self);
    static void on_composited(GtkWidget*, gpointer self);
    void add_scripts(WebKitUserContentManager* manager);
    void apply_shape();
    void fix_size(Size size);
    void apply_options();

    GtkShell& shell_;
    WindowOptions options_;
    GtkWidget* window_ = nullptr;
    GtkWidget* overlay_ = nullptr;
    WebKitWebView* view_ = nullptr;
    bool minimized_ = false, maximized_ = false, fullscreen_ = false;
    std::optional<std::vector<RoundedRect>> region_;
    // Where the window goes when shown again (logical points): where it was when last hidden, or
    // where it was moved to since.
    std::optional<Point> hidden_at_;
};

// The rows of a rounded rectangle as rectangles: its corners as one-pixel strips, then the middle.
std::vector<Rect> corner_strips(const RoundedRect& r);

// The toolkit window (a GtkWindow*) of the shell's window with that label, for what places its own
// widgets in it: none without such a window, null for a window that is not a GTK one.
std::optional<void*> toolkit_window(Shell& shell, std::string_view label);

}  // namespace shell::gtk
