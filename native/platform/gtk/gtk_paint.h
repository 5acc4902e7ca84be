#pragma once
// Cairo drawing of the picture view, and the host's pointer image as a GDK cursor.
#include <gtk/gtk.h>

#include "platform/view_widget.h"

namespace platform::gtk_paint {

// Black everywhere inside the shape (the whole area without one), the picture in its rectangle.
void paint_view(cairo_t* cr, const ShapePath* shape, const Picture* picture, Rect placement,
                PictureFilter filter);

// nullptr when the display cannot make it. A 0 x 0 image is an invisible pointer.
GdkCursor* make_cursor(GdkDisplay* display, const CursorImage& image);

}  // namespace platform::gtk_paint
