// The X11 capture tests' fixture.
#include "x11_fixture.h"

#include <X11/Xatom.h>
#include <unistd.h>

#include <cstring>

namespace x11test {

// Runs a screen stream against a private X server and collects its pictures for the test to wait
// on. The stream's callbacks fill `grabs`, `stopped_why` and `layout_changes` under `mu` and
// signal `cv`, which the waiting methods use. If the server is not ok, the constructor returns
// early and leaves `dpy`, `queue` and `source` null, so a test has to check that before start().
X11Test::X11Test(test_support::XvfbOptions o)
    : xvfb(o), executor(std::make_shared<platform::ThreadExecutor>()) {
    if (!xvfb.ok()) return;
    dpy = XOpenDisplay(xvfb.display().c_str());
    queue = executor->make_queue("capture");
    source = platform::make_x11_screen_source(xvfb.display());
}

X11Test::~X11Test() {
    stream.reset();
    queue.reset();  // a running grab completes first
    if (dpy != nullptr) XCloseDisplay(dpy);
}

bool X11Test::start(platform::StreamConfig config) {
    platform::StreamCallbacks cb;
    cb.frame = [this](const platform::ScreenFrame& f) {
        Grab g{f.status, f.picture.width, f.picture.height, {}};
        g.bgra.resize(size_t(g.width) * g.height * 4);
        for (int y = 0; y < g.height; ++y) {
            // Row by row, since the stride may exceed the packed row: at width 100 and stride 448,
            // row 2 is read from byte 896 and written at 800.
            std::memcpy(&g.bgra[size_t(y) * g.width * 4],
                        f.picture.planes[0] + size_t(y) * f.picture.strides[0],
                        size_t(g.width) * 4);
        }
        std::lock_guard hold(mu);
        grabs.push_back(std::move(g));
        cv.notify_all();
    };
    cb.stopped = [this](const std::string& why) {
        std::lock_guard hold(mu);
        stopped_why = why;
        cv.notify_all();
    };
    cb.displays_changed = [this] {
        std::lock_guard hold(mu);
        ++layout_changes;
        cv.notify_all();
    };
    std::string why;
    stream = source->start(config, queue, cb, &why);
    EXPECT_NE(stream, nullptr) << why;
    return stream != nullptr;
}

void X11Test::stop_stream() {
    stream.reset();
    std::unique_lock hold(mu);
    bool passed = false;
    // The queue is serial, so this job runs only after a grab already queued. The wait below
    // releases `mu`, which both need, and keeps `passed` alive until the job has set it.
    queue->post([&] {
        std::lock_guard inner(mu);
        passed = true;
        cv.notify_all();
    });
    cv.wait(hold, [&] { return passed; });
    grabs.clear();
}

bool X11Test::wait_grabs(size_t n, std::chrono::milliseconds limit) {
    std::unique_lock hold(mu);
    return cv.wait_for(hold, limit, [&] { return grabs.size() >= n; });
}

size_t X11Test::grab_count() {
    std::lock_guard hold(mu);
    return grabs.size();
}

Grab X11Test::grab(size_t i) {
    std::lock_guard hold(mu);
    return grabs.at(i);
}

void X11Test::pattern_at(int x, int y, uint8_t out[3]) {
    // Values wrap at 256, and `*` binds before `^`: (40, 10) gives 290 - 256 = 34, then 40 ^ 30 =
    // 54, then 180.
    out[0] = uint8_t(x * 7 + y);
    out[1] = uint8_t(x ^ y * 3);
    out[2] = uint8_t(200 - y * 2);
}

Window X11Test::pattern_window(int x, int y, int w, int h, bool own_pid) {
    XSetWindowAttributes a{};
    a.override_redirect = True;
    const Window win =
        XCreateWindow(dpy, DefaultRootWindow(dpy), x, y, unsigned(w), unsigned(h), 0,
                      CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect, &a);
    if (own_pid) {
        // Xlib takes format 32 data as an array of long, even where long has 64 bits.
        const long pid = getpid();
        XChangeProperty(dpy, win, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
    }
    XMapRaised(dpy, win);
    std::vector<char> px(size_t(w) * h * 4);
    for (int yy = 0; yy < h; ++yy) {
        for (int xx = 0; xx < w; ++xx) {
            uint8_t c[3];
            pattern_at(xx, yy, c);
            std::memcpy(&px[(size_t(yy) * w + xx) * 4], c, 3);
        }
    }
    XImage* img = XCreateImage(dpy, DefaultVisual(dpy, 0), DefaultDepth(dpy, 0), ZPixmap, 0,
                               px.data(), unsigned(w), unsigned(h), 32, w * 4);
    GC gc = XCreateGC(dpy, win, 0, nullptr);
    XSync(dpy, False);
    XPutImage(dpy, win, gc, img, 0, 0, 0, 0, unsigned(w), unsigned(h));
    XFreeGC(dpy, gc);
    // The pixels belong to `px`; XDestroyImage would otherwise free them too.
    img->data = nullptr;
    XDestroyImage(img);
    XSync(dpy, False);
    return win;
}

}  // namespace x11test
