#pragma once
// Pictures from the desktop: clipboard pictures made PNG, and local picture files made small JPEGs
// (the wallpaper). Any thread.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class Pictures {
  public:
    virtual ~Pictures() = default;
    // The first picture in `bytes` (any format the system reads) as PNG; nothing when it cannot
    // be read or written.
    virtual std::optional<std::vector<uint8_t>> to_png(const std::vector<uint8_t>& bytes) = 0;
    // The picture file at `path`, turned upright as its orientation says and scaled to a longest
    // side of at most `side` pixels, as JPEG at quality 75, else 60, else 45: the first that is at
    // most `limit` bytes (0: no limit). Nothing when it cannot be read or written, or none fits.
    virtual std::optional<std::vector<uint8_t>> file_to_jpeg(const std::string& path, int side,
                                                             size_t limit) = 0;
};

// GdkPixbuf for reading; the PNG and JPEG writers of the image codec (halvane_platform_linux).
std::shared_ptr<Pictures> linux_pictures();

}  // namespace platform
