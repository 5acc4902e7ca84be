// Painting the view with cairo and turning the host's pointer image into a cursor.
#include "gtk_paint.h"

#include <algorithm>
#include <cmath>

namespace platform::gtk_paint {
namespace {

void rounded_rect(cairo_t* cr, const RoundedRect& p) {
    const Rect& r = p.rect;
    const double tl = p.radii[0], tr = p.radii[1], br = p.radii[2], bl = p.radii[3];
    // From the middle of the top edge, clockwise through the corners.
    cairo_new_sub_path(cr);
    cairo_move_to(cr, r.x + r.w / 2, r.y);
    cairo_arc(cr, r.x + r.w - tr, r.y + tr, tr, -M_PI / 2, 0);
    cairo_arc(cr, r.x + r.w - br, r.y + r.h - br, br, 0, M_PI / 2);
    cairo_arc(cr, r.x + bl, r.y + r.h - bl, bl, M_PI / 2, M_PI);
    cairo_arc(cr, r.x + tl, r.y + tl, tl, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

cairo_filter_t cairo_filter(PictureFilter f) {
    switch (f) {
        case PictureFilter::kNearest:
            return CAIRO_FILTER_NEAREST;
        case PictureFilter::kGood:
            return CAIRO_FILTER_GOOD;
        case PictureFilter::kBilinear:
            return CAIRO_FILTER_BILINEAR;
    }
    return CAIRO_FILTER_BILINEAR;
}

}  // namespace

void paint_view(cairo_t* cr, const ShapePath* shape, const Picture* picture, Rect placement,
                PictureFilter filter) {
    if (shape != nullptr) {
        for (const auto& part : shape->parts) rounded_rect(cr, part);
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
        cairo_clip(cr);
    }
    const bool drawable = picture != nullptr && picture->width > 0 && picture->height > 0 &&
                          !placement.empty() &&
                          picture->bgra.size() >= size_t(picture->stride) * size_t(picture->height);
    // Black only where the picture does not go: a full black pass first would cost as much
    // as the picture itself.
    double x0, y0, x1, y1;
    cairo_clip_extents(cr, &x0, &y0, &x1, &y1);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
    if (drawable) cairo_rectangle(cr, placement.x, placement.y, placement.w, placement.h);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_fill(cr);
    if (!drawable) return;
    // The picture's BGRX rows are exactly cairo's RGB24: no copy.
    cairo_surface_t* s = cairo_image_surface_create_for_data(
        const_cast<uint8_t*>(picture->bgra.data()), CAIRO_FORMAT_RGB24, picture->width,
        picture->height, picture->stride);
    cairo_save(cr);
    cairo_rectangle(cr, placement.x, placement.y, placement.w, placement.h);
    cairo_clip(cr);
    cairo_translate(cr, placement.x, placement.y);
    cairo_scale(cr, placement.w / picture->width, placement.h / picture->height);
    cairo_set_source_surface(cr, s, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), cairo_filter(filter));
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(s);
}

GdkCursor* make_cursor(GdkDisplay* display, const CursorImage& image) {
    const int w = std::max(1, image.width), h = std::max(1, image.height);
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    cairo_surface_flush(s);
    uint8_t* dst = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    const bool hidden = image.width <= 0 || image.height <= 0 ||
                        image.bgra.size() < size_t(image.width) * size_t(image.height) * 4;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* d = dst + size_t(y) * size_t(stride) + size_t(x) * 4;
            if (hidden) {
                d[0] = d[1] = d[2] = d[3] = 0;
                continue;
            }
            const uint8_t* p = &image.bgra[(size_t(y) * size_t(image.width) + size_t(x)) * 4];
            // Cairo wants premultiplied alpha.
            for (int c = 0; c < 3; ++c) d[c] = uint8_t((p[c] * p[3] + 127) / 255);
            d[3] = p[3];
        }
    }
    cairo_surface_mark_dirty(s);
    GdkCursor* c =
        gdk_cursor_new_from_surface(display, s, hidden ? 0 : image.hot_x, hidden ? 0 : image.hot_y);
    cairo_surface_destroy(s);
    return c;
}

}  // namespace platform::gtk_paint
