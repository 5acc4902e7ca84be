#pragma once
// A private X server, a connection of the test's own to draw on it, and a stream of the X11
// screen source whose pictures the test waits for.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/linux_host.h"
#include "platform/thread_executor.h"
#include "support/xvfb_server.h"
// Xlib's macros clash with gtest's names: after it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace x11test {

struct Grab {
    platform::FrameStatus status;
    int width = 0, height = 0;
    std::vector<uint8_t> bgra;  // tightly packed
    const uint8_t* at(int x, int y) const { return &bgra[(size_t(y) * width + x) * 4]; }
};

class X11Test : public ::testing::Test {
  public:
    // The pattern's pixel (blue, green, red) at window coordinates.
    static void pattern_at(int x, int y, uint8_t out[3]);

  protected:
    explicit X11Test(test_support::XvfbOptions o = {.width = 640, .height = 480});
    ~X11Test() override;

    // Starts a stream of the display's rectangle at the given picture size.
    bool start(platform::StreamConfig config);
    // Stops the stream, waits for a grab that may be running and forgets the pictures.
    void stop_stream();
    // Waits for the n-th picture since the start (1 = the first).
    bool wait_grabs(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10));
    Grab grab(size_t i);
    size_t grab_count();
    // A window of the test's connection at (x, y), filled with a pattern; mapped and drawn.
    Window pattern_window(int x, int y, int w, int h, bool own_pid = false);
    test_support::XvfbServer xvfb;
    Display* dpy = nullptr;
    std::shared_ptr<platform::ThreadExecutor> executor;
    std::shared_ptr<platform::SerialQueue> queue;
    std::shared_ptr<platform::ScreenSource> source;
    std::unique_ptr<platform::ScreenStream> stream;
    std::mutex mu;
    std::condition_variable cv;
    std::vector<Grab> grabs;
    std::string stopped_why;
    int layout_changes = 0;
};

}  // namespace x11test
