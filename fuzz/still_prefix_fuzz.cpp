// The still-tile prefix of video frames from the peer, with its change list applied to the tile
// state as the decode queue does: the access unit always lies inside the frame, and the tile
// marks stay consistent (the count of held tiles equals the tiles marked held) whatever frame
// numbers and lists arrive. The state lives across inputs, as a viewer's does.
#include <cstdint>

#include "desk/still_tiles.h"
#include "fuzz_support.h"
#include "still_state.h"

namespace {

desk::StillState& state() {
    static desk::StillState s;
    return s;
}

}  // namespace

// Input: a frame number (4 bytes), then the frame with its prefix.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const uint32_t frame = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
                           uint32_t(data[3]) << 24;
    const std::span<const uint8_t> bytes(data + 4, size - 4);
    desk::VideoPrefix p;
    if (!desk::read_video_prefix(bytes, &p)) return 0;
    CHECK(p.unit_offset >= 5 && p.unit_offset <= bytes.size());
    CHECK(p.has_list || p.changed.empty());
    CHECK(!p.has_list || 2 * p.changed.size() + 5 <= p.unit_offset);
    desk::StillState& s = state();
    s.on_frame(frame, p.has_list ? &p.changed : nullptr);
    // Pictures of a 1000 x 600 screen with a still tile in every tile listed as the frame's.
    s.on_picture(1000, 600, frame);
    desk::TakenTiles t;
    t.width = 1000;
    t.height = 600;
    t.frame = frame;
    for (uint16_t i : p.changed) {
        if (i >= s.grid().count() || t.indexes.size() >= 4) continue;
        t.indexes.push_back(i);
        t.pixels.emplace_back(size_t(s.grid().tile_w(i)) * size_t(s.grid().tile_h(i)) * 4, 7);
    }
    s.apply(t);
    int held = 0;
    for (int i = 0; i < s.grid().count(); ++i) held += s.holds(i) ? 1 : 0;
    CHECK(held == s.held_count());
    return 0;
}
