#pragma once
// The session pill's width and place as it unfolds into its bar and folds back into the dot: the
// edge that stays put, the folded width and the place the dot was left at.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace pill_geometry {

// trunc(scale × value) in the signed 32-bit range; NaN gives 0.
int32_t scaled(double scale, double value);

struct Home {
    int32_t x = 0;     // physical pixels
    double scale = 1;  // the scale factor at which x was taken
};

struct Answer {
    std::string anchor;  // "start", "end" or "centre"
    double width = 0;     // logical points
    double dot_inset = 0;  // logical points
    int32_t x = 0;        // the window's new outer x, physical pixels
    bool changed = false;
};

struct Geometry {
    std::optional<Home> home;
    double base = 76;                   // folded width, logical points
    std::optional<std::string> anchor;  // none while folded
    double open_width = 0;

    // Back to a new window's state.
    void reset() { *this = Geometry{}; }

    // Unfolds (`open`) or folds the pill whose window is at x with outer width w (physical),
    // within left..right (physical; used only when unfolding), at this scale factor.
    Answer resize(bool open, int32_t x, int64_t w, int32_t left, int32_t right, double scale);
};

// The process's one geometry.
struct Shared {
    std::mutex mutex;
    Geometry geometry;
};
Shared& PILL_GEOMETRY();

}  // namespace pill_geometry
