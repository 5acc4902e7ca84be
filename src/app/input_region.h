#pragma once
// The click region a transparent window's page sends: at most 16 rectangles, each [x, y, width,
// height, corner radius] in CSS pixels (the toolkit's logical points).
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/shell/window.h"

namespace app {

inline constexpr const char* kInvalidInputRegion = "invalid input region";

// None for anything but an array of at most 16 such arrays of finite numbers with width, height
// and radius ≥ 0.
std::optional<std::vector<shell::RoundedRect>> read_input_region(const nlohmann::json& rects);

}  // namespace app
