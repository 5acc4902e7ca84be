// The desktop facts read from a real X server with a window manager: the front window's names,
// program and full-screen state (per monitor), and a pointer a program hides.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/desktop.h"
#include "support/eventually.h"
#include "support/xvfb_server.h"

// After the test headers: Xlib's macros would rename their names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

namespace {

using namespace std::chrono_literals;

std::string own_program() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, size_t(n)) : std::string();
}

// A window of this process, as a program would make one: its class, title and process id set.
class TestWindow {
  public:
    explicit TestWindow(Display* dpy) : dpy_(dpy) {
        w_ = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 100, 100, 300, 200, 0, 0, 0xffffff);
        XClassHint hint{const_cast<char*>("zwindow"), const_cast<char*>("ZWindow")};
        XSetClassHint(dpy, w_, &hint);
        const std::string title = "Fenêtre d'essai";
        XChangeProperty(dpy, w_, XInternAtom(dpy, "_NET_WM_NAME", False),
                        XInternAtom(dpy, "UTF8_STRING", False), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(title.data()), int(title.size()));
        const long pid = getpid();
        XChangeProperty(dpy, w_, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
        XMapRaised(dpy, w_);
        XSync(dpy, False);
    }
    ~TestWindow() {
        XDestroyWindow(dpy_, w_);
        XSync(dpy_, False);
    }
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    // The cursor games set: one pixel that shows nothing.
    void hide_pointer() {
        char none = 0;
        Pixmap blank = XCreateBitmapFromData(dpy_, w_, &none, 1, 1);
        XColor black{};
        Cursor c = XCreatePixmapCursor(dpy_, blank, blank, &black, &black, 0, 0);
        XDefineCursor(dpy_, w_, c);
        XFreeCursor(dpy_, c);
        XFreePixmap(dpy_, blank);
        XSync(dpy_, False);
    }
    // Asks the window manager for full screen.
    void full_screen() {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w_;
        e.xclient.message_type = XInternAtom(dpy_, "_NET_WM_STATE", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = 1;  // add
        e.xclient.data.l[1] = long(XInternAtom(dpy_, "_NET_WM_STATE_FULLSCREEN", False));
        e.xclient.data.l[3] = 1;
        XSendEvent(dpy_, DefaultRootWindow(dpy_), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &e);
        XSync(dpy_, False);
    }
    // Puts the pointer over the window, or over the desktop's corner.
    void point(bool inside) {
        XWarpPointer(dpy_, None, inside ? w_ : DefaultRootWindow(dpy_), 0, 0, 0, 0, inside ? 50 : 0,
                     inside ? 50 : 0);
        XSync(dpy_, False);
    }

  private:
    Display* dpy_;
    Window w_;
};

TEST(X11DesktopFacts, TheFrontWindowAndAHiddenPointer) {
    test_support::XvfbServer x({1024, 768, 24, true});
    if (!x.ok()) GTEST_SKIP() << x.error();
    ::setenv("DISPLAY", x.display().c_str(), 1);
    Display* dpy = XOpenDisplay(x.display().c_str());
    ASSERT_NE(dpy, nullptr);
    const auto facts = platform::make_desktop_facts();
    {
        TestWindow window(dpy);
        ASSERT_TRUE(test_support::eventually([&] {
            const auto f = facts->front_window();
            return f && f->app == "ZWindow";
        })) << "the window manager made it the front window";
        auto front = *facts->front_window();
        EXPECT_EQ(front.title, "Fenêtre d'essai");
        EXPECT_EQ(front.pid, getpid());
        EXPECT_EQ(front.program, own_program());
        EXPECT_FALSE(front.full_screen);
        EXPECT_NE(std::find(front.names.begin(), front.names.end(), "zwindow"), front.names.end());

        window.point(true);
        EXPECT_FALSE(facts->pointer_hidden()) << "the server's own cursor shows";
        window.hide_pointer();
        EXPECT_TRUE(test_support::eventually([&] { return facts->pointer_hidden(); }));
        window.point(false);
        EXPECT_TRUE(test_support::eventually([&] { return !facts->pointer_hidden(); }));

        window.full_screen();
        EXPECT_TRUE(test_support::eventually(
            [&] { return facts->front_window().value_or(front).full_screen; }));
    }
    XCloseDisplay(dpy);
}

// Two monitors side by side, set as XRandR 1.5 has them, beside the output's own that covers the
// screen; no window manager, so the test names the front window and places it exactly.
TEST(X11DesktopFacts, AWindowIsFullScreenWhenItCoversOneMonitorExactly) {
    test_support::XvfbServer x({1024, 768, 24, false});
    if (!x.ok()) GTEST_SKIP() << x.error();
    ::setenv("DISPLAY", x.display().c_str(), 1);
    Display* dpy = XOpenDisplay(x.display().c_str());
    ASSERT_NE(dpy, nullptr);
    const Window root = DefaultRootWindow(dpy);
    for (const auto& [name, left] : {std::pair{"LEFT", 0}, std::pair{"RIGHT", 512}}) {
        XRRMonitorInfo* m = XRRAllocateMonitor(dpy, 0);
        m->name = XInternAtom(dpy, name, False);
        m->x = left;
        m->width = 512;
        m->height = 768;
        m->mwidth = 150;
        m->mheight = 230;
        XRRSetMonitor(dpy, root, m);
        XRRFreeMonitors(m);
    }
    const struct {
        int x, y, w, h;
        bool full;
    } cases[] = {
        {0, 0, 512, 768, true},     // the left monitor
        {512, 0, 512, 768, true},   // the right one
        {0, 0, 1024, 768, true},    // the output, which is a monitor too
        {256, 0, 512, 768, false},  // a monitor's size, across both
        {0, 0, 512, 767, false},    // one row short
        {100, 100, 300, 200, false},
    };
    const auto facts = platform::make_desktop_facts();
    for (const auto& c : cases) {
        XSetWindowAttributes a{};
        a.override_redirect = True;
        const Window w =
            XCreateWindow(dpy, root, c.x, c.y, unsigned(c.w), unsigned(c.h), 0, CopyFromParent,
                          InputOutput, CopyFromParent, CWOverrideRedirect, &a);
        XMapRaised(dpy, w);
        const long id = long(w);
        XChangeProperty(dpy, root, XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&id), 1);
        XSync(dpy, False);
        const auto front = facts->front_window();
        ASSERT_TRUE(front.has_value());
        EXPECT_EQ(front->full_screen, c.full) << c.x << "," << c.y << " " << c.w << "x" << c.h;
        XDestroyWindow(dpy, w);
    }
    XCloseDisplay(dpy);
}

TEST(X11DesktopFacts, WithoutADisplayNothingIsInFrontOrHidden) {
    ::setenv("DISPLAY", ":none", 1);
    const auto facts = platform::make_desktop_facts();
    EXPECT_FALSE(facts->front_window().has_value());
    EXPECT_FALSE(facts->pointer_hidden());
}

}  // namespace
