/*
 * Joins three fixed folder names to a home path without touching the disk.
 */
#include "mcp/winpaths.h"

namespace mcp::winpaths {

std::array<std::filesystem::path, 3> places(const std::filesystem::path& home) {
    return {home / "Downloads", home / "Desktop", home / "Halvane"};
}

}  // namespace mcp::winpaths
