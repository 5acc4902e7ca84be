#pragma once
// The host's pointer image as it arrives in a blob: width, height, hot-spot x and y (u16 each,
// little-endian), then width x height pixels of B, G, R, A (not premultiplied), top row first;
// and the text of the viewer's "cursor" event made from it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/view_widget.h"

namespace desk {

inline constexpr int kCursorMaxSide = 128;

// The image, or none for a blob that breaks the format: sides above 128, a hot spot outside a
// visible image, fewer or more bytes than its pixels. A side of 0 is a hidden pointer: a 1 x 1
// transparent image with hot spot (0, 0) and `hidden` set.
struct CursorBlob {
    platform::CursorImage image;
    bool hidden = false;
};
std::optional<CursorBlob> parse_cursor_blob(const uint8_t* data, size_t length);

// "none" for a hidden pointer, else "X Y data:image/png;base64,..."; none when the PNG cannot be
// made.
std::optional<std::string> cursor_event_text(const CursorBlob& cursor);

}  // namespace desk
