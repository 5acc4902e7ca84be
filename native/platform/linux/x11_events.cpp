// The event thread of one X connection.
#include "x11_events.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace platform {

X11EventThread::X11EventThread(X11Connection& connection, std::function<void(XEvent&)> on_event)
    : connection_(connection), on_event_(std::move(on_event)) {
    if (pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
    thread_ = std::thread([this] { run(); });
}

X11EventThread::~X11EventThread() {
    if (wake_[1] >= 0) {
        const char b = 0;
        (void)!write(wake_[1], &b, 1);
    }
    thread_.join();
    for (int fd : wake_) {
        if (fd >= 0) close(fd);
    }
}

void X11EventThread::run() {
    if (wake_[0] < 0) return;
    pollfd fds[2] = {{ConnectionNumber(connection_.dpy()), POLLIN, 0}, {wake_[0], POLLIN, 0}};
    for (;;) {
        {
            std::lock_guard hold(mu_);
            while (!connection_.lost() && XPending(connection_.dpy()) > 0) {
                XEvent e;
                XNextEvent(connection_.dpy(), &e);
                on_event_(e);
            }
            if (connection_.lost()) return;
        }
        // Requests of other threads may have queued events without the socket showing them: a
        // short wait looks again.
        if (poll(fds, 2, 50) < 0) continue;
        if (fds[1].revents != 0) return;
    }
}

}  // namespace platform
