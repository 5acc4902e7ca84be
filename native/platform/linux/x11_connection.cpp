// Our X connections and the process-wide error handlers that tell ours from everybody else's.
#include "x11_connection.h"

#include <X11/extensions/Xge.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace platform {
namespace {

// Recursive: Xlib may call a handler from inside a call made under it.
std::recursive_mutex g_mu;
// Never destroyed: a connection that another static object closes at exit still finds it.
std::vector<X11Connection*>& connections() {
    static auto* all = new std::vector<X11Connection*>;
    return *all;
}
XErrorHandler g_previous_error = nullptr;
XIOErrorHandler g_previous_io = nullptr;

X11Connection* ours(Display* d) {
    for (X11Connection* c : connections()) {
        if (c->dpy() == d) return c;
    }
    return nullptr;
}

int on_error(Display* d, XErrorEvent* e) {
    XErrorHandler previous;
    {
        std::lock_guard hold(g_mu);
        if (X11Connection* c = ours(d)) {
            c->note_error(e->error_code);
            return 0;
        }
        previous = g_previous_error;
    }
    return previous != nullptr ? previous(d, e) : 0;
}

int on_io_error(Display* d) {
    XIOErrorHandler previous;
    {
        std::lock_guard hold(g_mu);
        if (X11Connection* c = ours(d)) {
            c->note_lost();
            return 0;
        }
        previous = g_previous_io;
    }
    return previous != nullptr ? previous(d) : 0;
}

// Xlib calls this after the handler above; returning (instead of exiting) leaves the
// connection marked broken, and every later call on it fails at once. Xlib took the display's
// user lock for an exit that does not come: without letting go of it, any other thread's next
// call (closing it, say) would wait for ever.
void on_io_exit(Display* d, void* user) {
    static_cast<X11Connection*>(user)->note_lost();
    XUnlockDisplay(d);
}

// (Re)installs our handlers, keeping whatever another part of the program set meanwhile as the
// one to pass other connections' errors to.
void install_handlers() {
    static std::once_flag threads;
    std::call_once(threads, [] { XInitThreads(); });
    const XErrorHandler e = XSetErrorHandler(on_error);
    if (e != on_error) g_previous_error = e;
    const XIOErrorHandler io = XSetIOErrorHandler(on_io_error);
    if (io != on_io_error) g_previous_io = io;
}

}  // namespace

std::string x11_display_name(const std::string& name) {
    if (!name.empty()) return name;
    const char* env = std::getenv("DISPLAY");
    return env != nullptr ? env : "";
}

X11Connection::X11Connection(const std::string& name) {
    const std::string display = x11_display_name(name);
    std::lock_guard hold(g_mu);
    install_handlers();
    dpy_ = XOpenDisplay(display.empty() ? nullptr : display.c_str());
    if (dpy_ == nullptr) return;
    // libXext keeps one process-wide list for generic events, which every extension's first use
    // on a connection joins, and frees it when the last connection in it closes. A connection
    // joining while another closes on a different thread wrote into the freed list. Joined here,
    // under the lock that closes hold, the list outlives every open connection of ours.
    int event_base = 0, error_base = 0;
    XGEQueryExtension(dpy_, &event_base, &error_base);
    XSetIOErrorExitHandler(dpy_, on_io_exit, this);
    connections().push_back(this);
}

X11Connection::~X11Connection() {
    if (dpy_ == nullptr) return;
    // Still ours while it closes: an error of a request still queued is not somebody else's.
    std::lock_guard hold(g_mu);
    XCloseDisplay(dpy_);
    auto& all = connections();
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
}

int X11Connection::sync_error() {
    if (lost_) return 0;
    XSync(dpy_, False);
    return error_.exchange(0);
}

}  // namespace platform
