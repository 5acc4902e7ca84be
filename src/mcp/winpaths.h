#pragma once
// The standard places of a home folder, one rule for every platform the program runs on.
#include <array>
#include <filesystem>

namespace mcp::winpaths {

// home/"Downloads", home/"Desktop", home/"Halvane", in that order; plain joins, nothing is checked.
std::array<std::filesystem::path, 3> places(const std::filesystem::path& home);

}  // namespace mcp::winpaths
