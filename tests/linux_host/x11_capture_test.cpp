// The X11 screen source on a private Xvfb: pictures equal what is drawn, an unchanged screen is
// idle, the pointer is drawn where it is, monitors come as XRandR has them, only this process's
// windows in the own-windows mode, protected rectangles black after encoding, and a display that
// goes away ends the stream, not the program.
#include "x11_fixture.h"

#include <X11/extensions/Xrandr.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "desk/vtd.h"
#include "desk/vte.h"
#include "platform/linux_video.h"

namespace x11test {
namespace {

using platform::FrameStatus;
using namespace std::chrono_literals;

platform::StreamConfig whole(int w = 640, int h = 480) {
    platform::StreamConfig c;
    c.display = {{0, 0, 640, 480}, true, "screen"};
    c.width = w;
    c.height = h;
    return c;
}

// Pointer out of the way, in the bottom-right corner.
void park_pointer(Display* d) {
    XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, 639, 479);
    XSync(d, False);
}

bool window_matches(const Grab& g, int x0, int y0, int w, int h) {
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t want[3];
            X11Test::pattern_at(x, y, want);
            if (std::memcmp(g.at(x0 + x, y0 + y), want, 3) != 0) return false;
        }
    }
    return true;
}

TEST_F(X11Test, PicturesEqualTheWindowAndAnUnchangedScreenIsIdle) {
    ASSERT_TRUE(xvfb.ok()) << xvfb.error();
    park_pointer(dpy);
    pattern_window(50, 60, 100, 80);
    ASSERT_TRUE(start(whole()));
    ASSERT_TRUE(wait_grabs(4));
    EXPECT_EQ(grab(0).status, FrameStatus::kComplete);
    EXPECT_TRUE(window_matches(grab(0), 50, 60, 100, 80));
    EXPECT_EQ(grab(2).status, FrameStatus::kIdle);
    EXPECT_EQ(grab(3).status, FrameStatus::kIdle);
    pattern_window(300, 200, 40, 40);
    const size_t before = grab_count();
    ASSERT_TRUE(wait_grabs(before + 3));
    bool complete = false;
    for (size_t i = before; i < before + 3; ++i) {
        const Grab g = grab(i);
        complete =
            complete || (g.status == FrameStatus::kComplete && window_matches(g, 300, 200, 40, 40));
    }
    EXPECT_TRUE(complete);
}

TEST_F(X11Test, ThePointerIsDrawnAtItsPositionMinusTheHotSpot) {
    ASSERT_TRUE(xvfb.ok()) << xvfb.error();
    // A solid 8x8 red pointer with its hot spot at (2, 3).
    const Window root = DefaultRootWindow(dpy);
    const Pixmap bits = XCreatePixmap(dpy, root, 8, 8, 1);
    GC gc = XCreateGC(dpy, bits, 0, nullptr);
    XSetForeground(dpy, gc, 1);
    XFillRectangle(dpy, bits, gc, 0, 0, 8, 8);
    XColor red{}, black{};
    red.red = 0xffff;
    const Cursor cursor = XCreatePixmapCursor(dpy, bits, bits, &red, &black, 2, 3);
    XDefineCursor(dpy, root, cursor);
    XWarpPointer(dpy, None, root, 0, 0, 0, 0, 200, 150);
    XSync(dpy, False);
    ASSERT_TRUE(start(whole()));
    ASSERT_TRUE(wait_grabs(1));
    const Grab g = grab(0);
    const uint8_t* inside = g.at(200 - 2 + 4, 150 - 3 + 4);
    EXPECT_EQ(inside[2], 255);
    EXPECT_EQ(inside[1], 0);
    EXPECT_EQ(inside[0], 0);
    const uint8_t* outside = g.at(200 - 2 + 9, 150 - 3 + 9);
    EXPECT_FALSE(outside[2] == 255 && outside[1] == 0 && outside[0] == 0);
    XFreeGC(dpy, gc);
}

TEST_F(X11Test, MonitorsComeAsTheyAreSetAndAStreamGrabsOne) {
    ASSERT_TRUE(xvfb.ok()) << xvfb.error();
    park_pointer(dpy);
    auto add = [&](const char* name, int x, bool primary) {
        XRRMonitorInfo* m = XRRAllocateMonitor(dpy, 0);
        m->name = XInternAtom(dpy, name, False);
        m->primary = primary;
        m->automatic = False;
        m->x = x;
        m->y = 0;
        m->width = 320;
        m->height = 480;
        m->mwidth = 100;
        m->mheight = 150;
        XRRSetMonitor(dpy, DefaultRootWindow(dpy), m);
        XRRFreeMonitors(m);
    };
    add("RIGHT", 320, true);
    add("LEFT", 0, false);
    XSync(dpy, False);
    std::vector<platform::DisplayInfo> list;
    std::string why;
    ASSERT_TRUE(source->displays(&list, &why)) << why;
    // Beside the output's own monitor, which covers the whole screen.
    int found = 0;
    for (const auto& d : list) {
        if (d.name != "RIGHT" && d.name != "LEFT") continue;
        ++found;
        EXPECT_EQ(d.bounds.width, 320);
        EXPECT_EQ(d.primary, d.name == "RIGHT");
        EXPECT_EQ(d.bounds.x, d.name == "RIGHT" ? 320 : 0);
    }
    EXPECT_EQ(found, 2);
    pattern_window(330, 10, 60, 50);
    platform::StreamConfig c = whole(320, 480);
    c.display = {{320, 0, 320, 480}, true, "RIGHT"};
    ASSERT_TRUE(start(c));
    ASSERT_TRUE(wait_grabs(1));
    EXPECT_EQ(grab(0).width, 320);
    EXPECT_TRUE(window_matches(grab(0), 10, 10, 60, 50));
}

TEST_F(X11Test, OwnWindowsOnlyLeavesTheRestBlackAndScalingKeepsTheSize) {
    ASSERT_TRUE(xvfb.ok()) << xvfb.error();
    park_pointer(dpy);
    pattern_window(0, 0, 640, 480);  // somebody else's, behind
    pattern_window(100, 100, 200, 100, true);
    platform::StreamConfig c = whole();
    c.own_windows_only = true;
    ASSERT_TRUE(start(c));
    ASSERT_TRUE(wait_grabs(1));
    const Grab g = grab(0);
    EXPECT_TRUE(window_matches(g, 100, 100, 200, 100));
    const uint8_t black[4] = {0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(g.at(50, 50), black, 3), 0);
    EXPECT_EQ(std::memcmp(g.at(400, 300), black, 3), 0);
    stop_stream();
    ASSERT_TRUE(start(whole(320, 240)));
    ASSERT_TRUE(wait_grabs(1));
    EXPECT_EQ(grab(0).width, 320);
    EXPECT_EQ(grab(0).height, 240);
}

// A stream stopped on the capture queue closes its connection there while the next one opens
// elsewhere. Each check below opens a connection, asks for an extension and closes it, on two
// threads at once: Xlib's extension bookkeeping must not be torn down under a connection that is
// setting itself up (a heap corruption, seen as a crash within a few dozen rounds).
TEST_F(X11Test, ConnectionsOpenAndCloseOnSeveralThreadsAtOnce) {
    ASSERT_TRUE(xvfb.ok()) << xvfb.error();
    const std::string display = xvfb.display();
    std::atomic<int> refused{0};
    auto rounds = [&] {
        for (int i = 0; i < 60; ++i) {
            if (!platform::x11_can_capture(display)) ++refused;
        }
    };
    std::thread other(rounds);
    rounds();
    other.join();
    EXPECT_EQ(refused, 0);
}

struct Decoded {
    std::shared_ptr<const platform::Picture> picture;
};

TEST_F(X11Test, AProtectedRectangleIsBlackInTheDecodedPicture) {
    ASSERT_TRUE(xvfb.ok()) << xvfb.error();
    park_pointer(dpy);
    pattern_window(0, 0, 640, 480);
    platform::StreamConfig c = whole();
    c.protected_rects = [] { return std::vector<platform::ScreenRect>{{96, 64, 128, 96}}; };
    ASSERT_TRUE(start(c));
    ASSERT_TRUE(wait_grabs(1));
    const Grab g = grab(0);
    std::vector<uint8_t> annexb;
    auto& backend = platform::linux_video_backend();
    desk::vte* enc = desk::vte_new(
        backend, 640, 480, 60, 3000,
        [](void* u, const uint8_t* d, size_t n, int, uint32_t, uint64_t) {
            static_cast<std::vector<uint8_t>*>(u)->assign(d, d + n);
        },
        &annexb);
    ASSERT_NE(enc, nullptr);
    platform::PixelBuffer pb;
    pb.width = 640;
    pb.height = 480;
    pb.planes[0] = g.bgra.data();
    pb.strides[0] = 640 * 4;
    ASSERT_EQ(desk::vte_encode(enc, pb, 1, 0, 1), 0);
    desk::vte_free(enc);
    ASSERT_FALSE(annexb.empty());
    Decoded out;
    desk::vtd* dec = desk::vtd_new(
        backend,
        [](void* u, const std::shared_ptr<const platform::Picture>& p, uint32_t) {
            static_cast<Decoded*>(u)->picture = p;
        },
        &out);
    ASSERT_EQ(desk::vtd_decode(dec, annexb.data(), annexb.size(), 1), 0);
    desk::vtd_free(dec);
    ASSERT_NE(out.picture, nullptr);
    auto luma = [&](int x, int y) {
        const uint8_t* p = &out.picture->bgra[size_t(y) * out.picture->stride + size_t(x) * 4];
        return (p[0] + p[1] + p[2]) / 3;
    };
    int darkest_outside = 255, brightest_inside = 0;
    for (int y = 72; y < 152; y += 4) {
        for (int x = 104; x < 216; x += 4)
            brightest_inside = std::max(brightest_inside, luma(x, y));
    }
    for (int y = 200; y < 400; y += 8)
        darkest_outside = std::min(darkest_outside, luma(300 + y / 4, y));
    EXPECT_LT(brightest_inside, 24);
    EXPECT_GT(darkest_outside, 24);
}

// Xlib unlocks a mutex twice on its way out of a lost connection, which ThreadSanitizer reports:
// this one is not in the sanitizer's run.
using X11Lost = X11Test;

TEST_F(X11Lost, ADisplayThatGoesAwayEndsTheStreamAndTheProgramGoesOn) {
    ASSERT_TRUE(xvfb.ok()) << xvfb.error();
    ASSERT_TRUE(start(whole()));
    ASSERT_TRUE(wait_grabs(1));
    XCloseDisplay(dpy);  // the test's own connection is not under test here
    dpy = nullptr;
    xvfb.kill_now();
    std::unique_lock hold(mu);
    ASSERT_TRUE(cv.wait_for(hold, 10s, [&] { return !stopped_why.empty(); }));
    EXPECT_EQ(stopped_why, "the X display connection was lost");
    hold.unlock();
    std::vector<platform::DisplayInfo> list;
    std::string why;
    EXPECT_FALSE(source->displays(&list, &why));
    EXPECT_FALSE(source->can_capture());
}

}  // namespace
}  // namespace x11test
