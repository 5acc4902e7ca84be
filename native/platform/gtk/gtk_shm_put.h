#pragma once
// The picture put straight into the X window under the view with XShmPutImage, at once, instead of
// waiting for GTK's next frame to upload it and copy its double buffer again: one copy into shared
// memory, one put by the server. Two buffers, so that the next picture is copied while the server
// still puts the last one.
#include <gtk/gtk.h>

#include <memory>

#include "platform/view_widget.h"

namespace platform::gtk_paint {

class ShmPut {
  public:
    // nullptr where the display is not X11 or has no shared-memory puts.
    static std::unique_ptr<ShmPut> make(GdkDisplay* display);
    ~ShmPut();
    ShmPut(const ShmPut&) = delete;
    ShmPut& operator=(const ShmPut&) = delete;

    // Puts the picture at (x, y) of `window` (its own coordinates, unscaled), only inside
    // `clip` (the same coordinates). False when it cannot (the window's visual is not 24-bit
    // BGRX, both buffers are still being put, shared memory failed): paint it the usual way.
    bool put(GdkWindow* window, const Picture& picture, int x, int y, const cairo_region_t* clip);

  private:
    struct Buffer;
    explicit ShmPut(GdkDisplay* display);
    static GdkFilterReturn on_event(GdkXEvent* xevent, GdkEvent*, gpointer self);
    bool fit(Buffer& b, void* visual, int depth, int width, int height);
    void drop(Buffer& b);

    GdkDisplay* display_;
    int completion_ = 0;  // the completion event's type
    bool broken_ = false;
    std::unique_ptr<Buffer> buffers_[2];
    void* gc_ = nullptr;
};

}  // namespace platform::gtk_paint
