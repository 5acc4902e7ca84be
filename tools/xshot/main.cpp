// halvane-xshot --pid P --role LABEL [--wait S] FILE
//
// Waits (up to S seconds, 10 by default) until the window of process P with role LABEL is shown
// with more than one colour inside its frame, writes its X-level picture to FILE as PNG and prints
//   window 0xXID WxH flat 0|1 title "TEXT"
// Exits 1 when the window stays flat (the picture is still written) or never shows.
//
// halvane-xshot --pixel X,Y
//
// Prints the screen's colour at X,Y as it is shown, whichever window is there:
//   pixel RRGGBB
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <thread>

#include "find_window.h"
#include "picture.h"

namespace {

struct Options {
    long pid = 0;
    std::string role, file;
    double wait_s = 10;
    std::optional<std::pair<int, int>> pixel;
};

bool parse(int argc, char** argv, Options& o) {
    if (argc == 3 && std::string(argv[1]) == "--pixel") {
        int x = 0, y = 0;
        char extra = 0;
        if (std::sscanf(argv[2], "%d,%d%c", &x, &y, &extra) != 2 || x < 0 || y < 0) return false;
        o.pixel = {x, y};
        return true;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if ((a == "--pid" || a == "--role" || a == "--wait") && i + 1 < argc) {
            const std::string v = argv[++i];
            char* end = nullptr;
            if (a == "--role") {
                o.role = v;
            } else if (a == "--pid") {
                o.pid = std::strtol(v.c_str(), &end, 10);
                if (*end || o.pid <= 0) return false;
            } else {
                o.wait_s = std::strtod(v.c_str(), &end);
                if (*end || o.wait_s < 0) return false;
            }
        } else if (o.file.empty() && !a.starts_with("--")) {
            o.file = a;
        } else {
            return false;
        }
    }
    return o.pid > 0 && !o.role.empty() && !o.file.empty();
}

// The title inside double quotes, with quotes and backslashes escaped.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c == '\n' ? ' ' : c;
    }
    return out + "\"";
}

// The root window's image holds what the screen shows there, a compositor's output included.
int print_pixel(Display* display, int x, int y) {
    const Window root = DefaultRootWindow(display);
    XWindowAttributes a;
    if (!XGetWindowAttributes(display, root, &a) || x >= a.width || y >= a.height) {
        std::fprintf(stderr, "halvane-xshot: %d,%d is off the screen\n", x, y);
        return 1;
    }
    XImage* image = XGetImage(display, root, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) {
        std::fprintf(stderr, "halvane-xshot: cannot read the screen\n");
        return 1;
    }
    std::printf("pixel %06lx\n", XGetPixel(image, 0, 0) & 0xffffff);
    XDestroyImage(image);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr, "usage: halvane-xshot --pid P --role LABEL [--wait S] FILE\n"
                             "       halvane-xshot --pixel X,Y\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "halvane-xshot: cannot open the display\n");
        return 1;
    }
    if (o.pixel) {
        const int status = print_pixel(display, o.pixel->first, o.pixel->second);
        XCloseDisplay(display);
        return status;
    }
    // A window can go away or unmap between finding and reading it: that is a retry, not an end.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(static_cast<long>(o.wait_s * 1000));
    std::optional<Window> window;
    std::optional<xshot::Picture> picture;
    // The program paints when it is ready: look again every few frames until then.
    for (;;) {
        window = xshot::find_window(display, o.pid, o.role);
        if (window) picture = xshot::grab(display, *window);
        if ((picture && !xshot::flat(*picture, xshot::frame_extents(display, *window, *picture))) ||
            std::chrono::steady_clock::now() >= end)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!window || !picture) {
        std::fprintf(stderr, "halvane-xshot: no shown window of process %ld with role \"%s\"\n",
                     o.pid, o.role.c_str());
        XCloseDisplay(display);
        return 1;
    }
    const bool is_flat = xshot::flat(*picture, xshot::frame_extents(display, *window, *picture));
    if (!xshot::write_png(*picture, o.file)) {
        std::fprintf(stderr, "halvane-xshot: cannot write %s\n", o.file.c_str());
        XCloseDisplay(display);
        return 1;
    }
    std::printf("window 0x%lx %dx%d flat %d title %s\n", *window, picture->width, picture->height,
                is_flat ? 1 : 0, quoted(xshot::window_title(display, *window)).c_str());
    XCloseDisplay(display);
    return is_flat ? 1 : 0;
}
