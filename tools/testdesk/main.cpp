// halvane-testdesk: a focused full-screen window on an X display showing the test desktop picture
// (its top 32 rows change 60 times a second; with --busy all of it moves), printing every key and
// button it gets; with --tone a 440 Hz tone plays on the default sound output; with --motion it
// also prints where the pointer moves; with --counter a corner block shows the frame's number and
// each frame's paint time is printed. For tests and benchmarks of the host.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <signal.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/linux_host.h"
#include "support/desktop_picture.h"

namespace {

volatile sig_atomic_t g_stop = 0;

struct Options {
    std::string display;
    bool busy = false;
    bool tone = false;
    bool motion = false;
    bool counter = false;
};

bool parse(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--display" && i + 1 < argc) {
            o->display = argv[++i];
        } else if (a == "--busy") {
            o->busy = true;
        } else if (a == "--tone") {
            o->tone = true;
        } else if (a == "--motion") {
            o->motion = true;
        } else if (a == "--counter") {
            o->counter = true;
        } else {
            return false;
        }
    }
    return !o->display.empty();
}

struct Desk {
    Display* d = nullptr;
    Window win = 0;
    GC gc = nullptr;
    Pixmap scene = 0;  // the picture twice over, one above the other, for the busy scroll
    int w = 0, h = 0;
    uint64_t frame = 0;
};

// The counter block in the bottom left corner: a white cell, the frame's number in 12 cells of
// 32x32 (white for 1, most significant first), a black cell. Flat cells of that size come through
// the video codec unchanged enough to read back by their centres.
constexpr int kCounterCell = 32, kCounterBits = 12;

void draw_counter(Desk& k) {
    const int y = k.h - kCounterCell;
    for (int i = 0; i < kCounterBits + 2; ++i) {
        const bool white =
            i == 0 || (i <= kCounterBits && ((k.frame >> (kCounterBits - i)) & 1) != 0);
        XSetForeground(k.d, k.gc, white ? 0xffffff : 0);
        XFillRectangle(k.d, k.win, k.gc, i * kCounterCell, y, kCounterCell, kCounterCell);
    }
}

// The picture as a pixmap of twice its height, so that any vertical offset is one copy.
void make_scene(Desk& k) {
    test_support::DesktopPicture pic(k.w, k.h);
    pic.draw(0);
    std::vector<char> bytes(reinterpret_cast<const char*>(pic.data()),
                            reinterpret_cast<const char*>(pic.data()) + size_t(pic.stride()) * k.h);
    XImage* img = XCreateImage(k.d, DefaultVisual(k.d, 0), DefaultDepth(k.d, 0), ZPixmap, 0,
                               bytes.data(), unsigned(k.w), unsigned(k.h), 32, pic.stride());
    k.scene =
        XCreatePixmap(k.d, k.win, unsigned(k.w), unsigned(k.h) * 2, unsigned(DefaultDepth(k.d, 0)));
    XPutImage(k.d, k.scene, k.gc, img, 0, 0, 0, 0, unsigned(k.w), unsigned(k.h));
    XPutImage(k.d, k.scene, k.gc, img, 0, 0, 0, k.h, unsigned(k.w), unsigned(k.h));
    img->data = nullptr;  // the vector owns the bytes
    XDestroyImage(img);
}

void draw(Desk& k, bool busy, bool counter) {
    const int offset = busy ? int(k.frame * 7 % uint64_t(k.h)) : 0;
    if (busy || k.frame == 0) {
        XCopyArea(k.d, k.scene, k.win, k.gc, 0, offset, unsigned(k.w), unsigned(k.h), 0, 0);
    }
    // The band: stripes that move one step every frame.
    for (int x = 0; x < k.w; x += 16) {
        const unsigned long shade = ((uint64_t(x) / 16 + k.frame) % 8) * 0x1f1f1f;
        XSetForeground(k.d, k.gc, shade);
        XFillRectangle(k.d, k.win, k.gc, x, 0, 16, 32);
    }
    if (counter) {
        // The time the X server holds the picture, on the monotonic clock in microseconds.
        draw_counter(k);
        XSync(k.d, False);
        const auto at = std::chrono::steady_clock::now().time_since_epoch();
        std::printf("counter %llu %lld\n", static_cast<unsigned long long>(k.frame % (1 << kCounterBits)),
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::microseconds>(at).count()));
        std::fflush(stdout);
    }
    ++k.frame;
}

void print_key(XKeyEvent& e, const char* what) {
    char text[16];
    KeySym sym = NoSymbol;
    XLookupString(&e, text, sizeof text, &sym, nullptr);
    char name[64] = "NoSymbol";
    if (sym != NoSymbol) xkb_keysym_get_name(xkb_keysym_t(sym), name, sizeof name);
    std::printf("%s %s U+%04X\n", what, name,
                sym != NoSymbol ? xkb_keysym_to_utf32(xkb_keysym_t(sym)) : 0u);
}

void handle(Desk& k, XEvent& e) {
    switch (e.type) {
        case KeyPress:
            print_key(e.xkey, "key-press");
            break;
        case KeyRelease:
            print_key(e.xkey, "key-release");
            break;
        case ButtonPress:
            std::printf("button-press %u %d %d\n", e.xbutton.button, e.xbutton.x_root,
                        e.xbutton.y_root);
            break;
        case ButtonRelease:
            std::printf("button-release %u %d %d\n", e.xbutton.button, e.xbutton.x_root,
                        e.xbutton.y_root);
            break;
        case MotionNotify:
            std::printf("motion %d %d\n", e.xmotion.x_root, e.xmotion.y_root);
            break;
        case MappingNotify:
            XRefreshKeyboardMapping(&e.xmapping);
            break;
        case Expose:
            if (e.xexpose.count == 0)
                XCopyArea(k.d, k.scene, k.win, k.gc, 0, 0, unsigned(k.w), unsigned(k.h), 0, 0);
            break;
        default:
            break;
    }
    std::fflush(stdout);
}

bool open_window(Desk& k, const Options& o) {
    k.d = XOpenDisplay(o.display.c_str());
    if (k.d == nullptr) return false;
    k.w = DisplayWidth(k.d, 0);
    k.h = DisplayHeight(k.d, 0);
    XSetWindowAttributes a{};
    a.override_redirect = True;  // full screen whatever manages the windows
    a.event_mask =
        KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | ExposureMask;
    if (o.motion) a.event_mask |= PointerMotionMask;
    k.win = XCreateWindow(k.d, DefaultRootWindow(k.d), 0, 0, unsigned(k.w), unsigned(k.h), 0,
                          CopyFromParent, InputOutput, CopyFromParent,
                          CWOverrideRedirect | CWEventMask, &a);
    k.gc = XCreateGC(k.d, k.win, 0, nullptr);
    make_scene(k);
    // Xlib reads the keyboard map (XKB) at its first key lookup and only then asks to hear of
    // changes: a binding made meanwhile would never reach it. Look up once before any key comes.
    XKeyEvent probe{};
    probe.type = KeyPress;
    probe.display = k.d;
    probe.keycode = 38;
    char text[8];
    KeySym sym;
    XLookupString(&probe, text, sizeof text, &sym, nullptr);
    XMapRaised(k.d, k.win);
    XSync(k.d, False);
    XSetInputFocus(k.d, k.win, RevertToParent, CurrentTime);
    draw(k, false, false);  // the counter's first line comes after "ready"
    XSync(k.d, False);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, &o)) {
        std::fputs("usage: halvane-testdesk --display :N [--busy] [--tone] [--motion] [--counter]\n",
                   stderr);
        return 2;
    }
    struct sigaction sa {};
    sa.sa_handler = [](int) { g_stop = 1; };
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    Desk k;
    if (!open_window(k, o)) {
        std::fprintf(stderr, "halvane-testdesk: cannot open the display %s\n", o.display.c_str());
        return 2;
    }
    if (o.tone) platform::start_tone(440, 0.1);
    std::printf("ready %dx%d\n", k.w, k.h);
    std::fflush(stdout);
    using clock = std::chrono::steady_clock;
    auto next = clock::now();
    while (!g_stop) {
        while (XPending(k.d) > 0) {
            XEvent e;
            XNextEvent(k.d, &e);
            handle(k, e);
        }
        const auto now = clock::now();
        if (now >= next) {
            draw(k, o.busy, o.counter);
            XFlush(k.d);
            next += std::chrono::microseconds(16'667);
            if (next < now) next = now;
        }
        pollfd p{ConnectionNumber(k.d), POLLIN, 0};
        const auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(next - clock::now());
        poll(&p, 1, int(std::max<int64_t>(0, wait.count())));
    }
    XFreePixmap(k.d, k.scene);
    XFreeGC(k.d, k.gc);
    XCloseDisplay(k.d);
    return 0;
}
