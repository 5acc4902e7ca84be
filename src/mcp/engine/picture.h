#pragma once
// Pictures of the remote screen as the engine port hands them to the agent side.
#include <cstdint>
#include <string>
#include <vector>

namespace mcp::engine {

// One byte per pixel, 0 black to 255 white, rows top to bottom, each row left to right. The byte
// count comes from the other computer and is not guaranteed to be width × height: readers check.
struct Gray {
    std::vector<std::uint8_t> bytes;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// An encoded image of the remote picture or of a part of it.
struct Encoded {
    std::vector<std::uint8_t> bytes;
    std::string mime;  // "image/png" or "image/jpeg"
    std::uint64_t seq = 0;  // the view's picture counter when it was taken
    std::uint32_t source_width = 0;  // the whole host picture
    std::uint32_t source_height = 0;
    std::uint32_t width = 0;  // the encoded image
    std::uint32_t height = 0;
};

}  // namespace mcp::engine
