// The host's pointer image blob and the "cursor" event's text.
#include "desk/cursor_blob.h"

#include <vector>

#include "base/base64.h"
#include "platform/image_codec.h"

namespace desk {
namespace {

constexpr size_t kHeader = 8;

int u16_at(const uint8_t* p) {
    return p[0] | (p[1] << 8);
}

}  // namespace

std::optional<CursorBlob> parse_cursor_blob(const uint8_t* data, size_t length) {
    if (data == nullptr || length < kHeader) return std::nullopt;
    const int w = u16_at(data), h = u16_at(data + 2), x = u16_at(data + 4), y = u16_at(data + 6);
    if (w > kCursorMaxSide || h > kCursorMaxSide) return std::nullopt;
    CursorBlob c;
    if (w == 0 || h == 0) {
        c.hidden = true;
        c.image.width = c.image.height = 1;
        c.image.bgra.assign(4, 0);
        return c;
    }
    const size_t pixels = size_t(w) * size_t(h) * 4;
    if (x >= w || y >= h || length != kHeader + pixels) return std::nullopt;
    c.image.width = w;
    c.image.height = h;
    c.image.hot_x = x;
    c.image.hot_y = y;
    c.image.bgra.assign(data + kHeader, data + kHeader + pixels);
    return c;
}

std::optional<std::string> cursor_event_text(const CursorBlob& cursor) {
    if (cursor.hidden) return std::string("none");
    const platform::CursorImage& im = cursor.image;
    std::vector<uint8_t> png;
    if (!platform::encode_png(im.bgra.data(), im.width, im.height, size_t(im.width) * 4,
                              platform::PixelLayout::kBgra, &png))
        return std::nullopt;
    return std::to_string(im.hot_x) + " " + std::to_string(im.hot_y) + " data:image/png;base64," +
           base::to_base64(png);
}

}  // namespace desk
