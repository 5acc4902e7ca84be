// Drawing the tray mark and keeping its file.
#include "app/gtk/tray_mark.h"

#include <cairo.h>
#include <sys/stat.h>

#include <filesystem>

#include "engine/native/store_write.h"

namespace app::gtk {
namespace {

// Draws the mark in memory with cairo, collects the PNG bytes through this callback, and writes
// them to the cache folder only when the stored file differs. ensure_tray_mark drives the sequence
// and returns the path.
cairo_status_t append(void* out, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// Half circles of radius w / 2 cap both ends: for (12, 8, 12, 48) r is 6, with centres at (18, 14)
// and (18, 50).
void rounded_bar(cairo_t* cr, double x, double y, double w, double h) {
    const double r = w / 2;
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + r, y + r, r, M_PI, 2 * M_PI);
    cairo_arc(cr, x + r, y + h - r, r, 0, M_PI);
    cairo_close_path(cr);
}

}  // namespace

std::string tray_mark_png() {
    auto* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 64, 64);
    auto* cr = cairo_create(surface);
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    // Two uprights joined by a slanted bar: an "H" leaning forward, the product's initial.
    rounded_bar(cr, 12, 8, 12, 48);
    rounded_bar(cr, 40, 8, 12, 48);
    // Filling also clears the path, so the later stroke draws only the slanted bar.
    cairo_fill(cr);
    // The ends lie on the uprights' centre lines, x = 12 + 6 and 40 + 6.
    cairo_move_to(cr, 18, 38);
    cairo_line_to(cr, 46, 22);
    cairo_set_line_width(cr, 9);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_stroke(cr);
    cairo_destroy(cr);
    std::string png;
    cairo_surface_write_to_png_stream(surface, append, &png);
    cairo_surface_destroy(surface);
    return png;
}

std::optional<std::string> ensure_tray_mark(const std::string& cache_dir) {
    std::error_code ec;
    std::filesystem::create_directories(cache_dir, ec);
    if (ec) return std::nullopt;
    // Applied to an existing folder too, leaving access to its owner alone.
    chmod(cache_dir.c_str(), 0700);
    const std::string path = cache_dir + "/tray-mark.png";
    const std::string png = tray_mark_png();
    const auto now = engine::read_store(path);
    if (now.state == engine::StoreText::State::read && now.bytes == png) return path;
    // A truthy result from write_whole means failure.
    if (engine::write_whole(path, png)) return std::nullopt;
    return path;
}

}  // namespace app::gtk
