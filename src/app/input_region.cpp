// Reading a page's click region.
#include "app/input_region.h"

#include <algorithm>
#include <cmath>

namespace app {
namespace {

// Checks a page's JSON list of rounded rectangles and converts it to integer shapes. One bad entry
// refuses the whole list, while an empty array is valid and gives an empty region, which differs
// from none.
constexpr size_t kMaxRects = 16;
// Far beyond any screen; keeps the conversion to int defined.
constexpr double kLimit = 1'000'000;

int to_int(double v) {
    return static_cast<int>(std::lround(std::clamp(v, -kLimit, kLimit)));
}

}  // namespace

std::optional<std::vector<shell::RoundedRect>> read_input_region(const nlohmann::json& rects) {
    if (!rects.is_array() || rects.size() > kMaxRects) return std::nullopt;
    std::vector<shell::RoundedRect> out;
    for (const auto& r : rects) {
        if (!r.is_array() || r.size() != 5) return std::nullopt;
        double v[5];
        for (size_t i = 0; i < 5; ++i) {
            if (!r[i].is_number()) return std::nullopt;
            v[i] = r[i].get<double>();
            // Positions x and y may be negative; width, height and radius, at indexes 2 to 4, may
            // not.
            if (!std::isfinite(v[i]) || (i >= 2 && v[i] < 0)) return std::nullopt;
        }
        out.push_back({{to_int(v[0]), to_int(v[1]), to_int(v[2]), to_int(v[3])}, to_int(v[4])});
    }
    return out;
}

}  // namespace app
