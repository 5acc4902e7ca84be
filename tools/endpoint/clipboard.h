#pragma once
// The clipboard of halvane-endpoint (--clipboard): a clipboard bridge on the CLIPBOARD of
// $DISPLAY wired to a plain endpoint as the host and viewer contexts wire theirs, and with
// --place the file place for the files the other side copies. GTK's loop runs on the main thread;
// the tool's own loop on another.
#include <functional>
#include <memory>
#include <string>

#include "desk/clip.h"
#include "desk/place.h"
#include "options.h"
#include "platform/glib_executor.h"

namespace tool {

// With --place: the file place in DIR for the files the other side copies, handed to the clipboard
// bridges of this process.
std::shared_ptr<desk::place::Place> install_place(const Options& o, platform::Executor& executor);
// Runs `work` on another thread while the main thread runs GLib's loop until it is done; its
// result.
int run_beside_glib(platform::GlibExecutor& executor, const std::function<int()>& work);

class ToolClipboard {
  public:
    // On the main thread. Nothing, with the reason on standard error, without a display.
    static std::unique_ptr<ToolClipboard> make(const Options& o);
    ~ToolClipboard();
    ToolClipboard(const ToolClipboard&) = delete;
    ToolClipboard& operator=(const ToolClipboard&) = delete;

    // The endpoint's callbacks (engine thread).
    void on_session(zn_ep* ep, int up);
    void on_clip(const char* text);
    void on_control(const char* name, const char* value);
    void on_fx_offer(const zn_fx_offer_info* offer);
    // Before the endpoint stops (any thread but the main one, the endpoint lock free): the session
    // ends and the bridge lets go of the endpoint.
    void detach(zn_ep* ep);

    // Runs `work` on another thread while the main thread runs GTK's loop; its result.
    int run(const std::function<int()>& work);

  private:
    ToolClipboard(const Options& o);

    bool host_;
    platform::GlibExecutor executor_;
    clip_mac* clip_ = nullptr;
    std::shared_ptr<desk::place::Place> place_;
};

}  // namespace tool
