#pragma once
// A window of the desktop shell, addressed by its label: its options at creation and the
// operations the application performs on it. Every operation runs on the main thread.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace shell {

struct Size {
    int width = 0, height = 0;
    bool operator==(const Size&) const = default;
};
struct Point {
    int x = 0, y = 0;
    bool operator==(const Point&) const = default;
};
struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};
// A rectangle with rounded corners, logical points.
struct RoundedRect {
    Rect rect;
    int radius = 0;
    bool operator==(const RoundedRect&) const = default;
};
struct Monitor {
    std::string name;
    Rect rect;  // physical pixels
    double scale = 1;
};

// A page global set before any of the page's own scripts run, from a name and a JSON value.
struct InitGlobal {
    std::string name;  // a JavaScript identifier
    nlohmann::json value;
};

// Sizes in logical points; the page is a path of the embedded assets.
struct WindowOptions {
    std::string label;
    std::string page = "/index.html";
    std::string title;
    std::optional<InitGlobal> init_global;
    Size size{800, 600};
    Size min_size{0, 0};
    bool visible = true;
    bool centred = false;
    bool resizable = true;
    bool decorations = true;
    // The toolkit draws the frame (resize edges, shadow) and the page draws its own title strip:
    // the window manager adds no frame.
    bool client_side_decoration = false;
    bool shadow = true;
    bool transparent = false;
    bool always_on_top = false;
    bool all_workspaces = false;
    bool excluded_from_capture = false;
    bool focused = true;  // take the focus when first shown
    bool file_drop = true;

    // Neither the window manager nor the toolkit draws a frame or shadow around it.
    bool frameless() const { return !decorations && !client_side_decoration; }
};

// A small window floating over the others: hidden at first, borderless, transparent, above all,
// on every workspace, left out of screen captures, and not taking the focus.
WindowOptions floating_window(std::string label, InitGlobal global, Size size);

// True when `name` can serve as an init global's name.
bool valid_global_name(const std::string& name);

class Window {
  public:
    virtual ~Window() = default;
    virtual const std::string& label() const = 0;

    virtual void show() = 0;
    virtual void show_without_focus() = 0;
    virtual void hide() = 0;
    virtual void minimize() = 0;
    virtual void unminimize() = 0;
    virtual void maximize() = 0;
    virtual void unmaximize() = 0;
    virtual void set_fullscreen(bool on) = 0;
    virtual void set_focus() = 0;
    // Asks to close, as the title bar's button does; the shell's close handler may cancel.
    virtual void request_close() = 0;
    virtual void set_title(const std::string& title) = 0;
    // Logical points.
    virtual void set_size(Size size) = 0;
    // Physical pixels.
    virtual void set_position(Point position) = 0;

    virtual bool is_visible() const = 0;
    virtual bool is_minimized() const = 0;
    virtual bool is_maximized() const = 0;
    virtual bool is_fullscreen() const = 0;
    virtual bool is_focused() const = 0;
    // Physical pixels.
    virtual Size inner_size() const = 0;
    virtual Point outer_position() const = 0;
    virtual std::optional<Monitor> current_monitor() const = 0;
    virtual double scale_factor() const = 0;
    // Where the window takes pointer input, in logical points of its content; nothing: all of
    // it. Outside, clicks fall through to what lies below. A shaped window is also drawn only
    // there, and its protected rectangles are the region's.
    virtual void set_input_region(const std::optional<std::vector<RoundedRect>>& rects) = 0;
};

}  // namespace shell
