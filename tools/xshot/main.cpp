// halvane-xshot --pid P --role LABEL [--wait S] FILE
//
// Waits (up to S seconds, 10 by default) until the window of process P with role LABEL is shown
// with more than one colour inside its frame, writes its X-level picture to FILE as PNG and prints
//   window 0xXID WxH flat 0|1 title "TEXT"
// Exits 1 when the window stays flat (the picture is still written) or never shows.
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "find_window.h"
#include "picture.h"

namespace {

struct Options {
    long pid = 0;
    std::string role, file;
    double wait_s = 10;
};

bool parse(int argc, char** argv, Options& o) {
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

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr, "usage: halvane-xshot --pid P --role LABEL [--wait S] FILE\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "halvane-xshot: cannot open the display\n");
        return 1;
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
