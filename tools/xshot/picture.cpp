// Reading a window's pixels and writing them as PNG.
#include "picture.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace xshot {
namespace {

// Scales the masked bits of `pixel` to 0..255.
uint8_t channel(unsigned long pixel, unsigned long mask) {
    // Without this, the loop below would find no set bit to stop at.
    if (!mask) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    const unsigned long max = mask >> shift;
    // Multiplying before dividing keeps the precision: for mask 0xf800, shift is 11 and max 31, so
    // a field of 16 becomes 16 * 255 / 31 = 131, and 31 becomes exactly 255.
    return static_cast<uint8_t>(((pixel & mask) >> shift) * 255 / max);
}

}  // namespace

std::optional<Picture> grab(Display* display, Window window) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(display, window, &a) || a.map_state != IsViewable)
        return std::nullopt;
    // A viewable window can only be read where it lies on the screen.
    int root_x = 0, root_y = 0;
    Window child;
    XTranslateCoordinates(display, window, a.root, 0, 0, &root_x, &root_y, &child);
    // The visible part in the window's own coordinates, x1 and y1 exclusive. A 300 wide window at
    // root x -20 on a 1920 wide screen gives x0 = 20 and x1 = min(300, 1940) = 300, a picture 280
    // wide. XGetImage fails with BadMatch for a rectangle reaching off the screen.
    const int x0 = std::max(0, -root_x), y0 = std::max(0, -root_y);
    const int x1 = std::min(a.width, WidthOfScreen(a.screen) - root_x);
    const int y1 = std::min(a.height, HeightOfScreen(a.screen) - root_y);
    if (x1 <= x0 || y1 <= y0) return std::nullopt;
    XImage* image = XGetImage(display, window, x0, y0, static_cast<unsigned>(x1 - x0),
                              static_cast<unsigned>(y1 - y0), AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    Picture p{x1 - x0, y1 - y0, std::vector<uint8_t>(static_cast<size_t>(x1 - x0) * (y1 - y0) * 3)};
    uint8_t* out = p.rgb.data();
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            // XGetPixel hides the image's byte order and depth; the masks then pick out the
            // colours, so the output is RGB whatever the visual's layout.
            const unsigned long pixel = XGetPixel(image, x, y);
            *out++ = channel(pixel, image->red_mask);
            *out++ = channel(pixel, image->green_mask);
            *out++ = channel(pixel, image->blue_mask);
        }
    }
    XDestroyImage(image);
    return p;
}

namespace {

const uint8_t* pixel_at(const Picture& p, int x, int y) {
    return &p.rgb[(static_cast<size_t>(y) * p.width + x) * 3];
}

// True when the ring `depth` pixels in from the edge is of one colour.
bool ring_uniform(const Picture& p, int depth) {
    const int x0 = depth, x1 = p.width - 1 - depth, y0 = depth, y1 = p.height - 1 - depth;
    // Both bounds are inclusive, so a ring needs at least two pixels each way. This also ends the
    // depth loop in frame_extents() on small pictures: at width 10, depth 4 spans 4 to 5, and
    // depth 5 is refused.
    if (x0 >= x1 || y0 >= y1) return false;
    const uint8_t* c = pixel_at(p, x0, y0);
    for (int x = x0; x <= x1; ++x)
        if (std::memcmp(pixel_at(p, x, y0), c, 3) || std::memcmp(pixel_at(p, x, y1), c, 3))
            return false;
    for (int y = y0; y <= y1; ++y)
        if (std::memcmp(pixel_at(p, x0, y), c, 3) || std::memcmp(pixel_at(p, x1, y), c, 3))
            return false;
    return true;
}

}  // namespace

Margins frame_extents(Display* display, Window window, const Picture& picture) {
    Atom actual;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    Margins m;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_GTK_FRAME_EXTENTS", False), 0, 4,
                           False, XA_CARDINAL, &actual, &format, &items, &after,
                           &data) == Success &&
        data && actual == XA_CARDINAL && format == 32 && items == 4) {
        // Format 32 data is an array of longs, in the order left, right, top, bottom, the same as
        // the fields of Margins.
        const auto* v = reinterpret_cast<const long*>(data);
        m = {static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]),
             static_cast<int>(v[3])};
    }
    if (data) XFree(data);
    // Four declared zeros are treated like a missing property and fall through to the ring count.
    if (m.left || m.right || m.top || m.bottom) return m;
    // Each ring is compared only with itself, so neighbouring rings may differ in colour. A 40x30
    // picture of one colour reaches the limit of 8, which leaves 24x14 pixels for flat() to judge.
    int depth = 0;
    while (depth < 8 && ring_uniform(picture, depth)) ++depth;
    return {depth, depth, depth, depth};
}

bool flat(const Picture& picture, Margins frame) {
    const int x0 = frame.left, x1 = picture.width - frame.right;
    const int y0 = frame.top, y1 = picture.height - frame.bottom;
    // Margins that leave no content count as flat, and this must come before pixel_at() takes the
    // address of the first inner pixel.
    if (x0 >= x1 || y0 >= y1) return true;
    const uint8_t* first = pixel_at(picture, x0, y0);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (std::memcmp(pixel_at(picture, x, y), first, 3) != 0) return false;
    return true;
}

bool write_png(const Picture& picture, const std::string& file) {
    FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = png && info;
    // With no error handler of our own, libpng reports a failure by jumping back to this setjmp
    // with a nonzero value, which lands in the else branch and clears ok.
    if (ok && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, f);
        png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width),
                     static_cast<png_uint_32>(picture.height), 8, PNG_COLOR_TYPE_RGB,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < picture.height; ++y)
            png_write_row(png, &picture.rgb[static_cast<size_t>(y) * picture.width * 3]);
        png_write_end(png, nullptr);
    } else {
        ok = false;
    }
    // Reached on success and failure alike, so whichever structs were created are released here.
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    // fclose stands first so that the file is closed even when ok is false; its result also
    // catches buffered data that could not be written out. A failed write leaves the file in
    // place.
    return std::fclose(f) == 0 && ok;
}

}  // namespace xshot
