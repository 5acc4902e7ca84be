#pragma once
// The picture view's geometry as plain functions: where the picture goes in the view, the size
// the pipeline should pre-scale it to, the view's shape with rounded corners and holes, the
// pointer-image rectangles around the holes, and the mapping from view points to remote pixels.
// Points, origin top left, y downward; `scale` is device pixels per point.
#include <optional>
#include <vector>

#include "platform/view_widget.h"

namespace desk {

using platform::Rect;
using platform::Size;

// Within this many device pixels of its own size a picture is shown one pixel per device pixel.
inline constexpr double kExactSlackPixels = 4;

struct Placement {
    Rect rect;
    bool exact = false;  // every picture pixel lands on one device pixel
};

// The rectangle of a w x h pixel picture in a view of `bounds` points: pixel-exact (origin on a
// whole device pixel; may overhang by the rounding) when that is within 4 device pixels of a fit,
// else fitted keeping its aspect and centred. A picture or view with a side of 0 or less fills
// the bounds.
Placement place_for(int w, int h, Size bounds, double scale);

struct Target {
    int w = 0;
    int h = 0;  // 0 x 0: no pre-scaling
    bool operator==(const Target&) const = default;
};

// The size the pipeline should scale a shown_w x shown_h picture to for this view, snapped to the
// view's device size when within 2 pixels of it. nullopt when a side is not positive (nothing to
// ask for).
std::optional<Target> fit_target(int shown_w, int shown_h, Size bounds, double scale);

// Content scaled below one half: the compositor should filter harder until the pre-scaled
// picture arrives.
bool minification_hint(int content_w, int content_h, Size bounds, double scale);

platform::PictureFilter picture_filter(bool exact, bool minification);

// The view's outline over `rect` with the outer corner radii (top-left, top-right, bottom-right,
// bottom-left; nullptr or all 0: square), and each hole that meets the rectangle and lies in no
// other hole (of equal holes only the first) as a rounded rectangle of its radius. nullopt when
// the outline is square and no hole is cut: no mask at all.
std::optional<platform::ShapePath> shape_path(const double* corners, const std::vector<Rect>& holes,
                                              const std::vector<double>& radii, Rect rect);

// `area` with each hole cut out in turn: a rectangle that meets a hole is replaced by the
// non-empty strips above and below the overlap (full width), then left and right of it.
std::vector<Rect> cut_holes(Rect area, const std::vector<Rect>& holes);

Rect intersect(Rect a, Rect b);
bool contains(Rect r, double x, double y);

// The remote pixel under view point (x, y) when the picture is drawn in `picture` and shown_w
// pixels wide, for a decoded picture of decoded_w x decoded_h. With a button held the point is
// clamped into the picture; without one a point outside gives false.
bool map_point(double x, double y, Rect picture, int shown_w, int decoded_w, int decoded_h,
               bool button_held, int* rx, int* ry);

}  // namespace desk
