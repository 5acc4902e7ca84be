#include "gtk_shm_put.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <gdk/gdkx.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstring>
#include <vector>

namespace platform::gtk_paint {

struct ShmPut::Buffer {
    XShmSegmentInfo info{};
    XImage* image = nullptr;
    void* visual = nullptr;
    bool busy = false;  // the server has not said it is done putting it
};

std::unique_ptr<ShmPut> ShmPut::make(GdkDisplay* display) {
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return nullptr;
    if (XShmQueryExtension(GDK_DISPLAY_XDISPLAY(display)) == False) return nullptr;
    return std::unique_ptr<ShmPut>(new ShmPut(display));
}

ShmPut::ShmPut(GdkDisplay* display)
    : display_(GDK_DISPLAY(g_object_ref(display))),
      completion_(XShmGetEventBase(GDK_DISPLAY_XDISPLAY(display)) + ShmCompletion) {
    for (auto& b : buffers_) b = std::make_unique<Buffer>();
    gdk_window_add_filter(nullptr, on_event, this);
}

ShmPut::~ShmPut() {
    gdk_window_remove_filter(nullptr, on_event, this);
    Display* dpy = GDK_DISPLAY_XDISPLAY(display_);
    XSync(dpy, False);  // the server is done with every buffer
    for (auto& b : buffers_) drop(*b);
    if (gc_ != nullptr) XFreeGC(dpy, static_cast<GC>(gc_));
    g_object_unref(display_);
}

GdkFilterReturn ShmPut::on_event(GdkXEvent* xevent, GdkEvent*, gpointer self) {
    auto* me = static_cast<ShmPut*>(self);
    const auto* e = static_cast<XEvent*>(xevent);
    if (e->type != me->completion_) return GDK_FILTER_CONTINUE;
    const auto* done = reinterpret_cast<const XShmCompletionEvent*>(e);
    for (auto& b : me->buffers_)
        if (b->image != nullptr && b->info.shmseg == done->shmseg) b->busy = false;
    return GDK_FILTER_REMOVE;
}

void ShmPut::drop(Buffer& b) {
    if (b.image == nullptr) return;
    Display* dpy = GDK_DISPLAY_XDISPLAY(display_);
    XShmDetach(dpy, &b.info);
    b.image->data = nullptr;  // the shared memory is not Xlib's to free
    XDestroyImage(b.image);
    shmdt(b.info.shmaddr);
    b = Buffer{};
}

// A buffer for width x height on the visual; the segment is marked for removal once both sides
// have it, so that it goes with this process however it ends.
bool ShmPut::fit(Buffer& b, void* visual, int depth, int width, int height) {
    if (b.image != nullptr && b.visual == visual && b.image->width == width &&
        b.image->height == height)
        return true;
    Display* dpy = GDK_DISPLAY_XDISPLAY(display_);
    XSync(dpy, False);
    drop(b);
    XImage* image = XShmCreateImage(dpy, static_cast<Visual*>(visual), unsigned(depth), ZPixmap,
                                    nullptr, &b.info, unsigned(width), unsigned(height));
    if (image == nullptr) return false;
    if (image->bits_per_pixel != 32 || image->byte_order != LSBFirst) {
        XDestroyImage(image);
        return false;
    }
    const size_t size = size_t(image->bytes_per_line) * size_t(height);
    b.info.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (b.info.shmid < 0) {
        XDestroyImage(image);
        broken_ = true;
        return false;
    }
    b.info.shmaddr = static_cast<char*>(shmat(b.info.shmid, nullptr, 0));
    if (b.info.shmaddr == reinterpret_cast<char*>(-1)) {
        shmctl(b.info.shmid, IPC_RMID, nullptr);
        XDestroyImage(image);
        broken_ = true;
        return false;
    }
    b.info.readOnly = True;
    gdk_x11_display_error_trap_push(display_);
    const Bool attached = XShmAttach(dpy, &b.info);
    XSync(dpy, False);
    const int error = gdk_x11_display_error_trap_pop(display_);
    shmctl(b.info.shmid, IPC_RMID, nullptr);
    if (attached == False || error != 0) {  // a server on another machine
        shmdt(b.info.shmaddr);
        XDestroyImage(image);
        b.info = {};
        broken_ = true;
        return false;
    }
    image->data = b.info.shmaddr;
    b.image = image;
    b.visual = visual;
    return true;
}

bool ShmPut::put(GdkWindow* window, const Picture& picture, int x, int y,
                 const cairo_region_t* clip) {
    if (broken_ || window == nullptr || picture.width <= 0 || picture.height <= 0 ||
        picture.bgra.size() < size_t(picture.stride) * size_t(picture.height))
        return false;
    if (cairo_region_is_empty(clip)) return true;  // nothing of it shows
    // From the widget's window to the X window that holds it. Where GTK stacks a window of its
    // own over the picture, only GTK's paint knows what shows: that waits for GTK.
    GdkWindow* native = window;
    int ox = 0, oy = 0;
    while (!gdk_window_has_native(native)) {
        if (gdk_window_get_window_type(native) == GDK_WINDOW_OFFSCREEN) return false;
        GdkWindow* parent = gdk_window_get_parent(native);
        if (parent == nullptr) return false;
        int px = 0, py = 0;
        gdk_window_get_position(native, &px, &py);
        ox += px;
        oy += py;
        const GdkRectangle mine = {x + ox, y + oy, picture.width, picture.height};
        for (GList* c = gdk_window_peek_children(parent); c != nullptr && c->data != native;
             c = c->next) {
            auto* above = static_cast<GdkWindow*>(c->data);
            if (!gdk_window_is_visible(above) || gdk_window_is_input_only(above)) continue;
            GdkRectangle r;
            gdk_window_get_position(above, &r.x, &r.y);
            r.width = gdk_window_get_width(above);
            r.height = gdk_window_get_height(above);
            if (gdk_rectangle_intersect(&mine, &r, nullptr)) return false;
        }
        native = parent;
    }
    if (gdk_window_get_window_type(native) == GDK_WINDOW_OFFSCREEN) return false;
    GdkVisual* visual = gdk_window_get_visual(native);
    guint32 red = 0, green = 0, blue = 0;
    gdk_visual_get_red_pixel_details(visual, &red, nullptr, nullptr);
    gdk_visual_get_green_pixel_details(visual, &green, nullptr, nullptr);
    gdk_visual_get_blue_pixel_details(visual, &blue, nullptr, nullptr);
    // Only where the picture's BGRX bytes are the window's pixels as they are.
    if (gdk_visual_get_depth(visual) != 24 || red != 0xff0000 || green != 0xff00 || blue != 0xff)
        return false;
    Buffer* free = nullptr;
    for (auto& b : buffers_)
        if (!b->busy && free == nullptr) free = b.get();
    void* xvisual = gdk_x11_visual_get_xvisual(visual);
    if (free == nullptr || !fit(*free, xvisual, 24, picture.width, picture.height)) return false;

    XImage* image = free->image;
    const size_t row = size_t(picture.width) * 4;
    for (int r = 0; r < picture.height; ++r)
        std::memcpy(image->data + size_t(r) * size_t(image->bytes_per_line),
                    picture.bgra.data() + size_t(r) * size_t(picture.stride), row);

    Display* dpy = GDK_DISPLAY_XDISPLAY(display_);
    const Window xid = GDK_WINDOW_XID(native);
    if (gc_ == nullptr) gc_ = XCreateGC(dpy, xid, 0, nullptr);
    const int n = cairo_region_num_rectangles(clip);
    std::vector<XRectangle> rects(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        cairo_rectangle_int_t r;
        cairo_region_get_rectangle(clip, i, &r);
        rects[size_t(i)] = {short(r.x + ox), short(r.y + oy), static_cast<unsigned short>(r.width),
                            static_cast<unsigned short>(r.height)};
    }
    auto* gc = static_cast<GC>(gc_);
    XSetClipRectangles(dpy, gc, 0, 0, rects.data(), n, Unsorted);
    XShmPutImage(dpy, xid, gc, image, 0, 0, x + ox, y + oy, unsigned(picture.width),
                 unsigned(picture.height), True);
    XFlush(dpy);
    free->busy = true;
    return true;
}

}  // namespace platform::gtk_paint
