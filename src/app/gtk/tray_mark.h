#pragma once
// The tray's picture: the product's mark in black on a transparent 64 x 64 ground, drawn by the
// program and kept as a PNG file in the cache folder, where the tray host reads it.
#include <optional>
#include <string>

namespace app::gtk {

// The mark's PNG bytes.
std::string tray_mark_png();

// Writes the mark as "tray-mark.png" in `cache_dir` (made when missing) unless the file already
// holds it; its path, or nothing when it cannot be written.
std::optional<std::string> ensure_tray_mark(const std::string& cache_dir);

}  // namespace app::gtk
