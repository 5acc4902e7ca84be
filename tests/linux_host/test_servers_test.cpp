// The private display and sound servers tests start: each on its own display and socket, gone
// with the object.
#include <gtest/gtest.h>
#include <pulse/error.h>
#include <pulse/simple.h>
// Xlib's macros clash with gtest's names: after it.
#include <X11/Xlib.h>

#include "support/pulse_daemon.h"
#include "support/xvfb_server.h"

namespace {

TEST(TestServers, TwoXvfbsGetTheirOwnDisplaysOfTheAskedSize) {
    test_support::XvfbServer a({.width = 640, .height = 480});
    test_support::XvfbServer b;
    ASSERT_TRUE(a.ok()) << a.error();
    ASSERT_TRUE(b.ok()) << b.error();
    EXPECT_NE(a.display(), b.display());
    Display* d = XOpenDisplay(a.display().c_str());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(DisplayWidth(d, 0), 640);
    EXPECT_EQ(DisplayHeight(d, 0), 480);
    // Closed before the server is killed: by default Xlib ends the whole program when an open
    // connection is lost.
    XCloseDisplay(d);
    const std::string gone = a.display();
    a.kill_now();
    // With the server gone, a new connection to its old display name must fail.
    EXPECT_EQ(XOpenDisplay(gone.c_str()), nullptr);
}

TEST(TestServers, OpenboxManagesTheScreenOnceTheServerIsReady) {
    test_support::XvfbServer x({.width = 320, .height = 240, .openbox = true});
    ASSERT_TRUE(x.ok()) << x.error();
    Display* d = XOpenDisplay(x.display().c_str());
    ASSERT_NE(d, nullptr);
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // A window manager that follows the EWMH standard sets this property on the root window.
    // Without it count stays 0, so 1 shows that Openbox is already managing the screen. The test
    // does not wait or retry, so ok() must not come before that.
    XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, AnyPropertyType, &type, &format,
                       &count, &after, &data);
    EXPECT_EQ(count, 1u);
    if (data != nullptr) XFree(data);
    XCloseDisplay(d);
}

TEST(TestServers, PulseDaemonRecordsItsNullSinksMonitor) {
    test_support::PulseDaemon pulse;
    ASSERT_TRUE(pulse.ok()) << pulse.error();
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 2};
    int err = 0;
    pa_simple* rec = pa_simple_new(pulse.server().c_str(), "test", PA_STREAM_RECORD,
                                   test_support::PulseDaemon::kMonitor, "monitor", &spec, nullptr,
                                   nullptr, &err);
    ASSERT_NE(rec, nullptr) << pa_strerror(err);
    float block[480 * 2];
    // The read blocks until the whole buffer is filled: 480 frames of two channels, 10 ms at 48000
    // Hz. Success shows that the monitor delivers samples; their values are not checked.
    EXPECT_EQ(pa_simple_read(rec, block, sizeof block, &err), 0) << pa_strerror(err);
    pa_simple_free(rec);
}

}  // namespace
