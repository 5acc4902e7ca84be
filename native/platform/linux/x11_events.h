#pragma once
// A thread that waits for the events of one X connection of ours and hands them over, with every
// Xlib call on that connection made under one lock.
#include <X11/Xlib.h>

#include <functional>
#include <mutex>
#include <thread>

#include "x11_connection.h"

namespace platform {

class X11EventThread {
  public:
    // on_event runs on the thread, under the lock, for each event.
    X11EventThread(X11Connection& connection, std::function<void(XEvent&)> on_event);
    ~X11EventThread();
    X11EventThread(const X11EventThread&) = delete;
    X11EventThread& operator=(const X11EventThread&) = delete;

    // The lock of every Xlib call on the connection.
    std::mutex& lock() { return mu_; }

  private:
    void run();

    X11Connection& connection_;
    std::function<void(XEvent&)> on_event_;
    std::mutex mu_;
    int wake_[2] = {-1, -1};
    std::thread thread_;
};

}  // namespace platform
