// Reading a window back from an X server for picture checks.
#include "x11_grab.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>

namespace itest {

std::vector<uint8_t> grab_window(const std::string& display, unsigned long xid, int w, int h) {
    Display* d = XOpenDisplay(display.c_str());
    if (d == nullptr) return {};
    std::vector<uint8_t> out;
    if (XImage* img = XGetImage(d, xid, 0, 0, unsigned(w), unsigned(h), AllPlanes, ZPixmap)) {
        // The copy below takes four bytes per pixel; an image in another layout gives an empty
        // result.
        if (img->bits_per_pixel == 32) {
            out.resize(size_t(w) * size_t(h) * 4);
            // Rows go one at a time because the image's may be padded to bytes_per_line, while the
            // result is packed: at 960 wide, each row starts 3840 bytes after the last.
            for (int y = 0; y < h; ++y)
                std::memcpy(&out[size_t(y) * size_t(w) * 4],
                            img->data + size_t(y) * size_t(img->bytes_per_line), size_t(w) * 4);
        }
        XDestroyImage(img);
    }
    XCloseDisplay(d);
    return out;
}

}  // namespace itest
