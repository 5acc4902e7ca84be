// The still-tile prefix of video frames and the still-tile blob.
#include "desk/still_tiles.h"

#include <algorithm>

#include "platform/image_codec.h"

namespace desk {
namespace {

// The header is one byte that must be 1, two bytes each of width and height, four of frame number
// and two of record count: 1 + 2 + 2 + 4 + 2 = 11.
constexpr size_t kBlobHeader = 11;
constexpr size_t kRecordHeader = 6;
constexpr uint8_t kPrefixChangeList = 1;

// Reads little-endian whatever the machine's own order: bytes 34 12 give 0x1234. The caller must
// have checked that both bytes exist.
uint16_t u16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}
uint32_t u32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Decodes one record's image into a fresh buffer of the tile's size, alpha forced opaque.
bool decode_tile(std::span<const uint8_t> image, int w, int h, std::vector<uint8_t>* out) {
    platform::ImageSize size;
    // The header is checked first: an image claiming another size never reaches the decoder.
    if (!platform::image_size(image, &size) || size.width != w || size.height != h) return false;
    out->assign(size_t(w) * size_t(h) * 4, 0);
    if (!platform::decode_image_into(image, w, h, out->data(), size_t(w) * 4)) return false;
    for (size_t i = 3; i < out->size(); i += 4) (*out)[i] = 255;
    return true;
}

}  // namespace

// The first two bytes give l, the number of prefix bytes after them, so the video unit starts at l
// + 2. A list of two tiles needs l of at least 7 and puts the unit at 9. False means the prefix
// cannot be read; true without has_list means the unit can be found but the changed tiles are
// unknown.
bool read_video_prefix(std::span<const uint8_t> frame, VideoPrefix* out) {
    *out = VideoPrefix{};
    if (frame.size() < 2) return false;
    const size_t l = u16(frame.data());
    // At least 3 bytes guarantees that the kind byte and the count after it can be read below.
    if (l < 3 || frame.size() < l + 2) return false;
    out->unit_offset = l + 2;
    if (frame[2] != kPrefixChangeList) return true;
    const size_t n = u16(frame.data() + 3);
    if (2 * n + 3 > l) return true;  // a list that does not fit is no list
    out->has_list = true;
    out->changed.resize(n);
    for (size_t i = 0; i < n; ++i) out->changed[i] = u16(frame.data() + 5 + 2 * i);
    return true;
}

TileGrid TileGrid::of(int width, int height) {
    TileGrid g;
    if (width <= 0 || height <= 0) return g;
    g.width = width;
    g.height = height;
    // Rounds up, so a picture one pixel wider than a whole number of tiles gets one more, narrow
    // column.
    g.cols = (width + kTileSide - 1) / kTileSide;
    g.rows = (height + kTileSide - 1) / kTileSide;
    return g;
}

int TileGrid::tile_w(int index) const {
    return std::min(kTileSide, width - tile_x(index));
}

int TileGrid::tile_h(int index) const {
    return std::min(kTileSide, height - tile_y(index));
}

// True means the header was good, even if no tile could be taken. A single bad tile is skipped and
// the others are kept.
bool decode_still_blob(std::span<const uint8_t> blob, TakenTiles* out) {
    *out = TakenTiles{};
    if (blob.size() < kBlobHeader || blob[0] != 1) return false;
    const int w = u16(blob.data() + 1), h = u16(blob.data() + 3);
    const size_t n = u16(blob.data() + 9);
    if (w == 0 || h == 0 || n == 0) return false;
    out->width = w;
    out->height = h;
    out->frame = u32(blob.data() + 5);
    const TileGrid grid = TileGrid::of(w, h);
    // The claimed count is capped by the record headers that fit and by the grid's tiles: 20 bytes
    // after the header allow at most 3 records.
    const size_t most =
        std::min({n, (blob.size() - kBlobHeader) / kRecordHeader, size_t(grid.count())});
    size_t pos = kBlobHeader;
    std::vector<uint8_t> pixels;
    for (size_t read = 0; read < most && blob.size() - pos >= kRecordHeader; ++read) {
        const uint16_t index = u16(blob.data() + pos);
        const uint32_t d = u32(blob.data() + pos + 2);
        pos += kRecordHeader;
        // Comparing with the bytes left avoids an overflow in pos + d. Without a valid length the
        // next record cannot be found, so the walk ends.
        if (d > blob.size() - pos) break;
        const auto image = blob.subspan(pos, d);
        pos += d;
        if (index >= grid.count()) continue;
        if (!decode_tile(image, grid.tile_w(index), grid.tile_h(index), &pixels)) continue;
        out->indexes.push_back(index);
        out->pixels.push_back(std::move(pixels));
        pixels = {};
    }
    return true;
}

}  // namespace desk
