// Still-tile blobs whose counts and image headers lie cost no memory: 11 bytes claiming 65535
// tiles of a 65535 x 65535 picture, and a 64 x 64 tile whose PNG claims 60000 x 60000.
#include <gtest/gtest.h>

#include <vector>

#include "alloc_watch.h"
#include "desk/still_tiles.h"
#include "viewer/tile_blobs.h"

namespace {

using namespace viewer_test;
using Bytes = std::vector<uint8_t>;

// The PNG with its header claiming w x h (and a fresh checksum over the header chunk).
Bytes claim_size(Bytes png, uint32_t w, uint32_t h) {
    for (int i = 0; i < 4; ++i) {
        png[size_t(16 + i)] = uint8_t(w >> (24 - 8 * i));
        png[size_t(20 + i)] = uint8_t(h >> (24 - 8 * i));
    }
    uint32_t crc = 0xffffffffu;
    for (size_t i = 12; i < 29; ++i) {
        crc ^= png[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
    }
    crc ^= 0xffffffffu;
    for (int i = 0; i < 4; ++i) png[size_t(29 + i)] = uint8_t(crc >> (24 - 8 * i));
    return png;
}

TEST(StillBlobMemory, LyingCountsAndSizesCostNoMemory) {
    const Bytes png = tile_image(64, 64, 9);
    const Bytes claims_many = still_blob(65535, 65535, 1, {}, 65535);
    const Bytes lies_size = still_blob(64, 64, 1, {{0, claim_size(png, 60000, 60000)}});
    for (const Bytes* blob : {&claims_many, &lies_size}) {
        desk::TakenTiles t;
        alloc_watch::start();
        const bool read = desk::decode_still_blob(*blob, &t);
        const size_t largest = alloc_watch::stop();
        EXPECT_TRUE(read);
        EXPECT_TRUE(t.indexes.empty());
        EXPECT_LT(largest, 64u * 1024);
    }
    // The same tile with its honest header is taken.
    desk::TakenTiles t;
    ASSERT_TRUE(desk::decode_still_blob(still_blob(64, 64, 1, {{0, png}}), &t));
    EXPECT_EQ(1u, t.indexes.size());
}

}  // namespace
