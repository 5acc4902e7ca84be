// The picture view's geometry: placement, pre-scale target, shape, pointer rectangles, mapping.
#include "desk/view_geometry.h"

#include <algorithm>
#include <cmath>

namespace desk {
namespace {

// min(a, b), taking b when a is not a number.
double min_or_second(double a, double b) {
    // A NaN b is dropped as well, because b < a is then false; the result is NaN only when both
    // are.
    return std::isnan(a) ? b : std::min(a, b);
}

bool same(const Rect& a, const Rect& b) {
    return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}

// Shared edges count as inside, so two equal rectangles are inside each other.
bool inside(const Rect& inner, const Rect& outer) {
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.w <= outer.x + outer.w &&
           inner.y + inner.h <= outer.y + outer.h;
}

// Holes j after i that equal it do not hide it; any other hole containing it does.
bool hidden_by_another(const std::vector<Rect>& holes, size_t i) {
    for (size_t j = 0; j < holes.size(); ++j) {
        if (j == i || !inside(holes[i], holes[j])) continue;
        // Of several equal holes the first survives. Without this rule each would be hidden by the
        // other and the hole would vanish.
        if (same(holes[i], holes[j]) && j > i) continue;
        return true;
    }
    return false;
}

// Half the shorter side is the largest radius that fits, and also the answer for NaN: 20 on a 30 x
// 16 hole becomes 8.
double half_side_limit(double radius, const Rect& r) {
    const double half = std::min(r.w, r.h) / 2;
    return std::isnan(radius) ? half : std::min(radius, half);
}

}  // namespace

// Sizes in b are view units and s is device pixels per unit. The flag returned is true when the
// picture can be shown pixel for pixel: 1920 x 1080 in a 960 x 540 view at s = 2 gives a factor of
// 1 and is exact.
Placement place_for(int w, int h, Size b, double s) {
    if (!(s > 0)) s = 1;
    if (w <= 0 || h <= 0 || b.w <= 0 || b.h <= 0) return {{0, 0, b.w, b.h}, false};
    const double f = min_or_second(s * b.w / w, s * b.h / h);
    // The error is measured in pixels over the longer side, so the same slack holds for small and
    // large pictures.
    if (std::max(w, h) * std::fabs(f - 1) <= kExactSlackPixels) {
        // Flooring in device pixels before dividing by s starts the picture on a whole device
        // pixel. One spare pixel gives floor(0.5) = 0, one missing gives floor(-0.5) = -1.
        return {{std::floor((s * b.w - w) * 0.5) / s, std::floor((s * b.h - h) * 0.5) / s, w / s,
                 h / s},
                true};
    }
    // Otherwise the picture is scaled to fit and centred: 200 x 100 in a 100 x 100 view gets d =
    // 0.5 and lands at (0, 25) as 100 x 50.
    const double d = min_or_second(b.w / w, b.h / h);
    return {{(b.w - d * w) / 2, (b.h - d * h) / 2, d * w, d * h}, false};
}

// No value means there is nothing to scale; a default Target means the picture already fits within
// the slack and needs no scaling.
std::optional<Target> fit_target(int shown_w, int shown_h, Size b, double s) {
    if (!(s > 0)) s = 1;
    const double dw = b.w * s, dh = b.h * s;
    if (shown_w <= 0 || shown_h <= 0 || !(dw > 0) || !(dh > 0)) return std::nullopt;
    const double l = std::min(dw / shown_w, dh / shown_h);
    if (std::max(shown_w, shown_h) * std::fabs(l - 1) <= kExactSlackPixels) return Target{};
    Target t{int(std::lround(shown_w * l)), int(std::lround(shown_h * l))};
    const long sw = std::lround(dw), sh = std::lround(dh);
    // A side within two pixels of the view's takes the view's size. A 1000 x 600 picture in 1920 x
    // 1153 pixels scales by 1.92 to 1920 x 1152, and the height then becomes 1153.
    if (std::labs(t.w - sw) < 3) t.w = int(sw);
    if (std::labs(t.h - sh) < 3) t.h = int(sh);
    return t;
}

bool minification_hint(int cw, int ch, Size b, double s) {
    if (!(s > 0)) s = 1;
    const double dw = b.w * s, dh = b.h * s;
    // True below half size: 3840 pixels shown across 1900 give about 0.49.
    return cw > 0 && ch > 0 && dw > 0 && dh > 0 && std::min(dw / cw, dh / ch) < 0.5;
}

platform::PictureFilter picture_filter(bool exact, bool minification) {
    if (exact) return platform::PictureFilter::kNearest;
    return minification ? platform::PictureFilter::kGood : platform::PictureFilter::kBilinear;
}

// The first part is the outline and each later one a hole. No value means a plain rectangle
// without holes. When corners is given it must point to four radii; a hole without a radius of its
// own gets square corners.
std::optional<platform::ShapePath> shape_path(const double* corners, const std::vector<Rect>& holes,
                                              const std::vector<double>& radii, Rect rect) {
    platform::ShapePath path;
    platform::RoundedRect outline{rect, {0, 0, 0, 0}};
    bool rounding = false;
    if (corners != nullptr) {
        const double hmax = std::min(rect.w, rect.h) / 2;
        for (int i = 0; i < 4; ++i) {
            const double c = std::isnan(corners[i]) ? hmax : std::min(corners[i], hmax);
            outline.radii[i] = std::max(0.0, c);
            // The raw value is tested, so a NaN corner does not by itself ask for rounding, though
            // it gets the largest radius once another corner does.
            rounding = rounding || corners[i] > 0;
        }
    }
    if (!rounding) outline = {rect, {0, 0, 0, 0}};
    path.parts.push_back(outline);
    for (size_t i = 0; i < holes.size(); ++i) {
        const Rect& hole = holes[i];
        if (intersect(hole, rect).empty() || hidden_by_another(holes, i)) continue;
        const double r = half_side_limit(i < radii.size() ? radii[i] : 0, hole);
        path.parts.push_back({hole, {r, r, r, r}});
    }
    if (!rounding && path.parts.size() == 1) return std::nullopt;
    return path;
}

Rect intersect(Rect a, Rect b) {
    const double x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    const double x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
    // The negated tests also turn NaN coordinates into an empty result; rectangles that only touch
    // are empty too.
    if (!(x1 > x0) || !(y1 > y0)) return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

bool contains(Rect r, double x, double y) {
    // The right and bottom edges are outside, so a point on the border of two adjoining rectangles
    // belongs to one of them.
    return x >= r.x && y >= r.y && x < r.x + r.w && y < r.y + r.h;
}

// Each hole is cut from the pieces left by the holes before it, so overlapping holes work and the
// resulting pieces do not overlap.
std::vector<Rect> cut_holes(Rect area, const std::vector<Rect>& holes) {
    std::vector<Rect> rects;
    if (!area.empty()) rects.push_back(area);
    for (const Rect& hole : holes) {
        std::vector<Rect> next;
        for (const Rect& r : rects) {
            const Rect in = intersect(r, hole);
            if (in.empty()) {
                next.push_back(r);
                continue;
            }
            // The strips above and below take the full width, those beside the hole only its
            // height. A 40 x 20 hole at (20, 30) in a 100 x 100 area leaves 100 x 30, 100 x 50, 20
            // x 20 and 40 x 20.
            const Rect pieces[4] = {{r.x, r.y, r.w, in.y - r.y},
                                    {r.x, in.y + in.h, r.w, r.y + r.h - (in.y + in.h)},
                                    {r.x, in.y, in.x - r.x, in.h},
                                    {in.x + in.w, in.y, r.x + r.w - (in.x + in.w), in.h}};
            for (const Rect& p : pieces)
                if (!p.empty()) next.push_back(p);
        }
        rects.swap(next);
    }
    return rects;
}

bool map_point(double x, double y, Rect picture, int shown_w, int decoded_w, int decoded_h,
               bool button_held, int* rx, int* ry) {
    if (shown_w <= 0 || decoded_w <= 0 || decoded_h <= 0 || !(picture.w > 0)) return false;
    // View units per shown pixel; one factor serves both axes because the picture keeps its
    // proportions.
    const double k = picture.w / shown_w;
    // Kept in doubles until known to fit: a point far outside must not overflow an int.
    double px = std::floor((x - picture.x) / k);
    double py = std::floor((y - picture.y) / k);
    // NaN would pass both the clamp and the range test below, and converting it to int is
    // undefined.
    if (std::isnan(px) || std::isnan(py)) return false;
    // A drag that leaves the picture sticks to its nearest edge pixel, while a free pointer
    // outside it maps to nothing and leaves rx and ry untouched.
    if (button_held) {
        px = std::clamp(px, 0.0, double(decoded_w - 1));
        py = std::clamp(py, 0.0, double(decoded_h - 1));
    } else if (px < 0 || py < 0 || px >= decoded_w || py >= decoded_h) {
        return false;
    }
    *rx = int(px);
    *ry = int(py);
    return true;
}

}  // namespace desk
