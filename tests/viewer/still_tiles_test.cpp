// Still tiles: the frame prefix, the blob through the real PNG and JPEG decoders with its limits,
// and the rules that keep a stale tile off the picture.
#include <gtest/gtest.h>

#include "desk/still_tiles.h"
#include "still_state.h"
#include "tile_blobs.h"

namespace {

using namespace viewer_test;
using Bytes = std::vector<uint8_t>;

TEST(VideoPrefix, MalformedPrefixesAndListsThatDoNotFit) {
    struct Case {
        const char* name;
        Bytes frame;
        bool ok;
        size_t offset;
        bool list;
        std::vector<uint16_t> changed;
    };
    const Case cases[] = {
        {"one byte", {3}, false, 0, false, {}},
        {"L = 2", {2, 0, 1, 0xaa}, false, 0, false, {}},
        {"shorter than L + 2", {5, 0, 1, 1, 0, 7}, false, 0, false, {}},
        {"a list of two", {7, 0, 1, 2, 0, 4, 0, 9, 0, 0xaa}, true, 9, true, {4, 9}},
        {"every tile", {5, 0, 1, 1, 0, 0xff, 0xff}, true, 7, true, {0xffff}},
        {"n too large for L: no list, still decoded",
         {5, 0, 1, 2, 0, 4, 0, 0xaa},
         true,
         7,
         false,
         {}},
        {"another kind is skipped", {4, 0, 7, 1, 2, 3, 0xaa}, true, 6, false, {}},
        {"an empty list", {3, 0, 1, 0, 0, 0xaa}, true, 5, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        desk::VideoPrefix p;
        ASSERT_EQ(c.ok, desk::read_video_prefix(c.frame, &p));
        if (!c.ok) continue;
        EXPECT_EQ(c.offset, p.unit_offset);
        EXPECT_EQ(c.list, p.has_list);
        EXPECT_EQ(c.changed, p.changed);
    }
}

TEST(StillBlob, TilesDecodeThroughPngAndJpegAndWrongOnesAreSkipped) {
    // 100 x 70: 2 x 2 tiles; tile 1 is 36 x 64, tile 3 is 36 x 6.
    const Bytes blob = still_blob(100, 70, 42,
                                  {{0, tile_image(64, 64, 0x40)},
                                   {3, tile_image(36, 6, 0x80, true)},
                                   {1, tile_image(64, 64, 0x10)},  // wrong size for tile 1
                                   {9, tile_image(64, 64, 0x10)},  // outside the picture
                                   {2, {0x89, 'P', 'N', 'G'}}});   // does not decode
    desk::TakenTiles t;
    ASSERT_TRUE(desk::decode_still_blob(blob, &t));
    EXPECT_EQ(100, t.width);
    EXPECT_EQ(70, t.height);
    EXPECT_EQ(42u, t.frame);
    ASSERT_EQ((std::vector<uint16_t>{0, 3}), t.indexes);
    ASSERT_EQ(64u * 64 * 4, t.pixels[0].size());
    ASSERT_EQ(36u * 6 * 4, t.pixels[1].size());
    EXPECT_EQ(0x40, t.pixels[0][0]);
    EXPECT_NEAR(0x80, t.pixels[1][4], 2);
    EXPECT_EQ(255, t.pixels[1][7]);  // alpha made opaque
}

TEST(StillBlob, HeadersThatAreRefused) {
    struct Case {
        const char* name;
        Bytes blob;
    };
    Bytes version2 = still_blob(64, 64, 1, {{0, tile_image(64, 64, 1)}});
    version2[0] = 2;
    const Case cases[] = {
        {"ten bytes", Bytes(10, 1)},
        {"another version", version2},
        {"width 0", still_blob(0, 64, 1, {{0, tile_image(64, 64, 1)}})},
        {"height 0", still_blob(64, 0, 1, {{0, tile_image(64, 64, 1)}})},
        {"no tiles", still_blob(64, 64, 1, {}, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        desk::TakenTiles t;
        EXPECT_FALSE(desk::decode_still_blob(c.blob, &t));
    }
}

TEST(StillBlob, RecordsStopAtTheCountAndAtARecordThatRunsPastTheEnd) {
    const Bytes a = tile_image(64, 64, 1), b = tile_image(64, 64, 2);
    desk::TakenTiles t;
    ASSERT_TRUE(desk::decode_still_blob(still_blob(128, 64, 1, {{0, a}, {1, b}}, 1), &t));
    EXPECT_EQ((std::vector<uint16_t>{0}), t.indexes);
    Bytes cut = still_blob(128, 64, 1, {{0, a}, {1, b}});
    cut.resize(cut.size() - 1);
    ASSERT_TRUE(desk::decode_still_blob(cut, &t));
    EXPECT_EQ((std::vector<uint16_t>{0}), t.indexes);
}

desk::TakenTiles tiles_of(int w, int h, uint32_t frame, std::vector<uint16_t> indexes) {
    desk::TakenTiles t;
    t.width = w;
    t.height = h;
    t.frame = frame;
    const auto g = desk::TileGrid::of(w, h);
    for (uint16_t i : indexes)
        t.pixels.emplace_back(size_t(g.tile_w(i)) * size_t(g.tile_h(i)) * 4, uint8_t(frame));
    t.indexes = std::move(indexes);
    return t;
}

TEST(StillState, OutOfOrderFramesAndEveryTileResetTheTiles) {
    desk::StillState s;
    const std::vector<uint16_t> none;
    // Each frame's marks come before its picture, as on the decode queue.
    EXPECT_FALSE(s.on_frame(1, &none));
    s.on_picture(1000, 600, 1);
    EXPECT_EQ(2, s.apply(tiles_of(1000, 600, 1, {15, 159})));
    EXPECT_FALSE(s.on_frame(2, &none));
    EXPECT_FALSE(s.on_frame(3, nullptr));
    EXPECT_EQ(2, s.held_count());
    EXPECT_TRUE(s.on_frame(5, &none));  // 4 never came: every tile is reset, once
    EXPECT_EQ(0, s.held_count());
    EXPECT_EQ(5u, s.base());
    EXPECT_FALSE(s.on_frame(6, &none));
    EXPECT_EQ(0, s.apply(tiles_of(1000, 600, 4, {3})));  // older than the reset
    EXPECT_EQ(1, s.apply(tiles_of(1000, 600, 6, {3})));
    EXPECT_FALSE(s.on_frame(7, &none));
    const std::vector<uint16_t> every{desk::kEveryTile};
    EXPECT_FALSE(s.on_frame(8, &every));  // in order: reset without telling the host
    EXPECT_EQ(0, s.held_count());
    EXPECT_EQ(8u, s.base());
}

TEST(StillState, StaleNewerAndWrongSizeTiles) {
    desk::StillState s;
    EXPECT_FALSE(s.on_frame(9, nullptr));
    s.on_picture(1000, 600, 9);
    const std::vector<uint16_t> changed{20};
    EXPECT_FALSE(s.on_frame(10, nullptr));
    EXPECT_FALSE(s.on_frame(11, &changed));
    EXPECT_EQ(0, s.apply(tiles_of(1000, 600, 10, {20})));  // frame 11 changed it since
    EXPECT_EQ(1, s.apply(tiles_of(1000, 600, 10, {21})));
    EXPECT_EQ(1, s.apply(tiles_of(1000, 600, 12, {21})));
    EXPECT_EQ(0, s.apply(tiles_of(1000, 600, 11, {21})));  // a newer one is held
    EXPECT_EQ(0, s.apply(tiles_of(999, 600, 12, {22})));   // another picture size
    EXPECT_EQ(1, s.held_count());
    // A change to a held tile takes it away.
    const std::vector<uint16_t> again{21};
    EXPECT_FALSE(s.on_frame(12, &again));  // the still tile is of frame 12: it stays
    EXPECT_TRUE(s.holds(21));
    EXPECT_FALSE(s.on_frame(13, &again));
    EXPECT_FALSE(s.holds(21));
    EXPECT_EQ(0, s.held_count());
    // A new size starts a fresh grid at that frame.
    EXPECT_EQ(1, s.apply(tiles_of(1000, 600, 13, {0})));
    s.on_picture(640, 360, 14);
    EXPECT_EQ(0, s.held_count());
    EXPECT_EQ(14u, s.base());
    EXPECT_EQ(60, s.grid().count());
}

}  // namespace
