#pragma once
// One X connection of ours. Xlib's default handlers end the process on an error or a lost
// display; ours keep errors of our own requests for the code that made them (and pass others on
// to the handler that was there before, GTK's for instance), and turn a lost display into a flag
// that the connection's user reads, so that the display going away ends a session, not the
// program. Each thread that talks X uses its own connection.
#include <X11/Xlib.h>

#include <atomic>
#include <string>

namespace platform {

class X11Connection {
  public:
    // Opens `name` (empty: $DISPLAY). ok() tells whether it did.
    explicit X11Connection(const std::string& name);
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    bool ok() const { return dpy_ != nullptr; }
    Display* dpy() const { return dpy_; }
    Window root() const { return DefaultRootWindow(dpy_); }
    // The server went away (or the connection broke): nothing works on it any more.
    bool lost() const { return lost_; }
    // The error code of the last failed request since the previous take, after a round trip;
    // 0 when every request since then succeeded (or the display is lost).
    int sync_error();

    // Called by the handlers.
    void note_error(int code) { error_ = code; }
    void note_lost() { lost_ = true; }

  private:
    Display* dpy_ = nullptr;
    std::atomic<bool> lost_{false};
    std::atomic<int> error_{0};
};

// The display name a connection with `name` opens: name, else $DISPLAY, else "".
std::string x11_display_name(const std::string& name);

}  // namespace platform
