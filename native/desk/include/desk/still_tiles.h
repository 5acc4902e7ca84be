#pragma once
// Lossless still tiles: a host may send, beside its video, 64 x 64 tiles of the picture encoded as
// PNG or JPEG (reliable blob kind 4) for parts of the screen that stand still, and mark in each
// video frame (flag 8, a prefix before the access unit) which tiles that frame changed. These are
// the two formats, read from outside input.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace desk {

inline constexpr int kTileSide = 64;
inline constexpr uint16_t kEveryTile = 0xffff;  // a list of this one index: everything changed
inline constexpr uint32_t kVideoFlagPrefix = 8;

// The frame's prefix: where the access unit starts and, when the prefix is a change list, which
// tiles changed.
struct VideoPrefix {
    size_t unit_offset = 0;
    bool has_list = false;
    std::vector<uint16_t> changed;
};

// False when the prefix is malformed (the frame is then dropped and a key frame asked for).
bool read_video_prefix(std::span<const uint8_t> frame, VideoPrefix* out);

// The tiles of a width x height picture, row by row.
struct TileGrid {
    int width = 0;
    int height = 0;
    int cols = 0;
    int rows = 0;
    int count() const { return cols * rows; }
    static TileGrid of(int width, int height);
    // The tile's pixels: the last column and row are narrower and shorter.
    int tile_x(int index) const { return (index % cols) * kTileSide; }
    int tile_y(int index) const { return (index / cols) * kTileSide; }
    int tile_w(int index) const;
    int tile_h(int index) const;
};

// The tiles taken from one blob: their indexes in order and their pixels (BGRX, alpha 255, rows
// of the tile's width * 4 bytes), one buffer per tile.
struct TakenTiles {
    int width = 0;
    int height = 0;
    uint32_t frame = 0;
    std::vector<uint16_t> indexes;
    std::vector<std::vector<uint8_t>> pixels;
};

// Reads a still-tile blob and decodes its tiles. False when the header is refused (short, another
// version, a zero size or count). Records are read while whole, at most as many as the header
// names, as the blob can hold and as the picture has tiles; a tile outside the picture, or whose
// image does not decode to exactly its size, is skipped. Memory is taken per tile decoded, never
// from the counts in the blob.
bool decode_still_blob(std::span<const uint8_t> blob, TakenTiles* out);

}  // namespace desk
