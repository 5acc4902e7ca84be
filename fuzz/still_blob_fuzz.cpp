// Still-tile blobs from the peer, through the real PNG and JPEG decoders: every tile taken lies in
// the picture, has exactly its tile's pixels and is opaque, and never more tiles are taken than
// the blob names. Pasted into a tile state of the blob's picture, the state stays consistent.
#include <cstdint>

#include "desk/still_tiles.h"
#include "fuzz_support.h"
#include "still_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    desk::TakenTiles t;
    if (!desk::decode_still_blob({data, size}, &t)) return 0;
    const auto grid = desk::TileGrid::of(t.width, t.height);
    const size_t named = size_t(data[9]) | size_t(data[10]) << 8;
    CHECK(t.indexes.size() == t.pixels.size());
    CHECK(t.indexes.size() <= named);
    for (size_t k = 0; k < t.indexes.size(); ++k) {
        const int i = t.indexes[k];
        CHECK(i < grid.count());
        CHECK(t.pixels[k].size() == size_t(grid.tile_w(i)) * size_t(grid.tile_h(i)) * 4);
        for (size_t b = 3; b < t.pixels[k].size(); b += 4) CHECK(t.pixels[k][b] == 255);
    }
    // The state's still picture costs the picture's size: kept small so that runs stay quick.
    if (uint64_t(t.width) * uint64_t(t.height) > 512u * 512u) return 0;
    desk::StillState s;
    s.on_frame(t.frame, nullptr);
    s.on_picture(t.width, t.height, t.frame);
    const int applied = s.apply(t);
    CHECK(applied >= 0 && size_t(applied) <= t.indexes.size());
    CHECK(s.held_count() <= applied);
    return 0;
}
