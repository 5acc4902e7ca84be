#pragma once
// The desktop shell: the application's windows by label, events to their pages, the pages'
// commands through the bridge, the main-thread hop, and the close and exit requests the
// application may cancel. The GTK layer implements it, and a fake on virtual time for tests.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/bridge.h"
#include "app/shell/window.h"

namespace shell {

class Shell {
  public:
    virtual ~Shell() = default;

    // Main thread. Null when the label is taken or the options are not valid.
    virtual Window* create_window(const WindowOptions& options) = 0;
    // Main thread. Null when there is no such window.
    virtual Window* window(std::string_view label) = 0;
    // Main thread: closes the window without asking the close handler.
    virtual void destroy_window(std::string_view label) = 0;

    virtual Bridge& bridge() = 0;
    // Any thread.
    void emit(std::string_view event, const nlohmann::json& payload) {
        bridge().emit(event, payload);
    }
    void emit_to(const std::string& label, std::string_view event, const nlohmann::json& payload) {
        bridge().emit_to(label, event, payload);
    }
    // Runs `job` on the main thread after the jobs posted before it. Any thread.
    virtual void post_main(std::function<void()> job) = 0;

    // A close request of window `label` (its close button, the window manager, request_close)
    // first goes to this handler; true cancels it. Without a handler the window is destroyed.
    virtual void set_close_handler(std::function<bool(const std::string& label)> handler) = 0;
    // Window `label` is gone (destroyed directly or after an uncancelled close); main thread.
    virtual void set_destroy_handler(std::function<void(const std::string& label)> handler) = 0;
    // Keyboard focus of window `label` gained (true) or lost; main thread.
    virtual void set_focus_handler(
        std::function<void(const std::string& label, bool focused)> handler) = 0;
    // An exit request goes to this handler; true cancels it.
    virtual void set_exit_handler(std::function<bool(int status)> handler) = 0;
    // Asks the application to end with `status`; main thread.
    virtual void request_exit(int status) = 0;

    // Screen rectangles (physical pixels) of the shown windows created "excluded from screen
    // capture": X11 cannot leave a window out of a capture, so the capture blacks these out.
    // Any thread.
    virtual std::vector<Rect> protected_rects() const = 0;
};

}  // namespace shell
