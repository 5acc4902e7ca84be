// The agent overlay in cairo: radial glow strips along the picture's edges, the blue pointer with
// its outline, shadow and name tag, and a click's ripple.
#include "desk/overlay_cairo.h"

#include <pango/pangocairo.h>

#include <cmath>

namespace desk {
namespace {

// Paints one frame of the overlay from what AgentOverlay reports for time t, keeping no state
// between frames. The glow goes down first, then the ripple, then the pointer with its tag, so
// later parts cover earlier ones. The edge strips are placed relative to the picture's corner,
// while the ripple and pointer use the coordinates of the context as the caller passed it. Each
// drawing helper that moves or clips the context saves and restores it.
struct Rgba {
    double r, g, b, a;
};

constexpr Rgba kBlue{0 / 255.0, 113 / 255.0, 253 / 255.0, 1};
constexpr Rgba kLight{71 / 255.0, 166 / 255.0, 255 / 255.0, 1};
constexpr Rgba kPale{84 / 255.0, 176 / 255.0, 255 / 255.0, 1};
constexpr Rgba kDark{0 / 255.0, 54 / 255.0, 170 / 255.0, 1};

// The first point is the pointer's tip and the origin of the shape, so translating to the
// pointer's position puts the tip exactly there.
constexpr double kOutline[][2] = {{0, 0},       {0, 18.5},   {4.8, 14.3}, {8.1, 21.6},
                                  {11.2, 20.3}, {7.9, 13.2}, {14, 13.2}};

// Transparency is passed apart from the colour, so one blue can serve both a faint glow and the
// solid pointer.
void stop(cairo_pattern_t* p, double at, Rgba c, double alpha) {
    cairo_pattern_add_color_stop_rgba(p, at, c.r, c.g, c.b, alpha);
}

void draw_edge(cairo_t* cr, const AgentOverlay& m, int edge, double t, double opacity) {
    const OvRect f = m.edge_frame(edge);
    const OvPoint c = m.edge_centre(edge), e = m.edge_end(edge, t);
    // The radial glow is an ellipse: its radii are the end point's distance along each axis.
    const double rx = std::max(std::fabs(e.x - c.x) * f.w, 0.5);
    // The floor of 0.5 keeps the scale below invertible: a zero factor would put the cairo context
    // into an error state and end all further drawing on it.
    const double ry = std::max(std::fabs(e.y - c.y) * f.h, 0.5);
    cairo_save(cr);
    cairo_rectangle(cr, f.x, f.y, f.w, f.h);
    // The paint below has no shape of its own, so this clip is what keeps the glow inside its
    // strip.
    cairo_clip(cr);
    // Centre and end are fractions of the strip. For a strip 200 wide with its centre at 0.5 and
    // its end at 1, the origin moves to the middle and rx is 100.
    cairo_translate(cr, f.x + c.x * f.w, f.y + c.y * f.h);
    cairo_scale(cr, rx, ry);
    // A unit circle in the scaled space becomes the ellipse. Past radius 1 cairo repeats the last
    // stop, whose alpha is 0, so the glow ends without a rim.
    cairo_pattern_t* p = cairo_pattern_create_radial(0, 0, 0, 0, 0, 1);
    stop(p, 0, kBlue, 0.66);
    stop(p, 0.45, kLight, 0.26);
    stop(p, 1, kLight, 0);
    // Cairo fixes the pattern to the transform in force at this call, so it has to follow the
    // translate and scale. The context takes its own reference, which is why the pattern can be
    // destroyed before the restore.
    cairo_set_source(cr, p);
    cairo_paint_with_alpha(cr, opacity);
    cairo_pattern_destroy(p);
    cairo_restore(cr);
}

void outline_path(cairo_t* cr, double dx, double dy) {
    cairo_new_path(cr);
    // After a new path there is no current point, so the first line-to acts as a move-to.
    for (const auto& pt : kOutline) cairo_line_to(cr, pt[0] + dx, pt[1] + dy);
    cairo_close_path(cr);
}

void draw_tag(cairo_t* cr, const std::string& label, const std::string& family) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, family.c_str());
    pango_font_description_set_weight(font, PANGO_WEIGHT_SEMIBOLD);
    pango_font_description_set_absolute_size(font, 11 * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_layout_set_text(layout, label.c_str(), int(label.size()));
    PangoRectangle ink, logical;
    pango_layout_get_pixel_extents(layout, &ink, &logical);
    // The width leaves 7 units on each side of the text: a label 30 wide gives a tag 44 wide with
    // its text starting at 20. The radius is half the height, which makes both ends full half
    // circles.
    const double w = std::ceil(logical.width) + 14, h = 18, x = 13, y = 20, r = 9;
    cairo_new_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, M_PI / 2);
    // Cairo joins this arc to the end of the previous one with a straight line, giving the bottom
    // side; closing the path gives the top.
    cairo_arc(cr, x + r, y + r, r, M_PI / 2, 3 * M_PI / 2);
    cairo_close_path(cr);
    cairo_set_source_rgba(cr, kBlue.r, kBlue.g, kBlue.b, 0.96);
    cairo_fill_preserve(cr);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.55);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_move_to(cr, x + (w - logical.width) / 2, y + (h - std::ceil(logical.height)) / 2);
    pango_cairo_show_layout(cr, layout);
    pango_font_description_free(font);
    g_object_unref(layout);
}

void draw_pointer(cairo_t* cr, const AgentOverlay& m, double t, const std::string& family) {
    const double opacity = m.pointer_opacity(t);
    if (opacity <= 0) return;
    const OvPoint at = m.pointer_at(t);
    cairo_save(cr);
    cairo_translate(cr, at.x, at.y);
    // Shadow, body and tag are drawn solid into a group and faded together. Faded one by one, the
    // shadow would show through a half transparent body.
    cairo_push_group(cr);
    outline_path(cr, 0, 1.5);  // the shadow, 1.5 points down
    cairo_set_source_rgba(cr, 0, 0, 0, 0.35);
    cairo_fill(cr);
    outline_path(cr, 0, 0);
    cairo_pattern_t* fill = cairo_pattern_create_linear(0, 0, 14, 21.6);
    stop(fill, 0, kPale, 1);
    stop(fill, 0.5, kBlue, 1);
    stop(fill, 1, kDark, 1);
    cairo_set_source(cr, fill);
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(fill);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, 1.6);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_stroke(cr);
    draw_tag(cr, m.label(), family);
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, opacity);
    cairo_restore(cr);
}

void draw_ripple(cairo_t* cr, const AgentOverlay& m, double t) {
    const auto ripple = m.ripple(t);
    if (!ripple || ripple->opacity <= 0) return;
    cairo_save(cr);
    cairo_push_group(cr);
    cairo_arc(cr, ripple->at.x, ripple->at.y, 16 * ripple->scale, 0, 2 * M_PI);
    cairo_set_source_rgba(cr, kLight.r, kLight.g, kLight.b, 0.18);
    cairo_fill_preserve(cr);
    cairo_set_source_rgba(cr, kBlue.r, kBlue.g, kBlue.b, 0.9);
    cairo_set_line_width(cr, 2 * ripple->scale);
    cairo_stroke(cr);
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, ripple->opacity);
    cairo_restore(cr);
}

}  // namespace

void draw_agent_overlay(cairo_t* cr, const AgentOverlay& m, double t, const std::string& family) {
    const double glow = m.glow_opacity(t);
    if (glow > 0) {
        const OvRect r = m.picture();
        cairo_save(cr);
        cairo_translate(cr, r.x, r.y);
        const double edges = m.edge_opacity(t);
        // The two opacities multiply, so a glow of 0.8 with edges at 0.5 paints each strip at 0.4.
        for (int edge = 0; edge < 4; ++edge) draw_edge(cr, m, edge, t, glow * edges);
        cairo_restore(cr);
    }
    draw_ripple(cr, m, t);
    draw_pointer(cr, m, t, family);
}

}  // namespace desk
