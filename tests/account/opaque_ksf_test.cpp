// Argon2id through libargon2: the published four-lane vector, and the production stretch's
// contract.
#include "account/opaque_ksf.h"

#include "opaque_test_support.h"

namespace {

using namespace opaque_test;

TEST(Argon2id, PublishedVectorWithSecretAndAssociatedData) {
    std::array<uint8_t, 32> tag;
    ASSERT_TRUE(opaque::argon2id(tag, Bytes(32, 0x01), Bytes(16, 0x02), Bytes(8, 0x03),
                                 Bytes(12, 0x04), {3, 32, 4}));
    EXPECT_EQ(to_hex(tag), "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659");
}

TEST(Argon2id, RefusesCostsLibargon2Refuses) {
    std::array<uint8_t, 32> tag;
    EXPECT_FALSE(opaque::argon2id(tag, Bytes(8, 1), Bytes(16, 2), {}, {}, {0, 32, 4}));
    EXPECT_FALSE(opaque::argon2id(tag, Bytes(8, 1), Bytes(4, 2), {}, {}, {3, 32, 4}));  // salt < 8
    EXPECT_FALSE(opaque::argon2id(tag, Bytes(8, 1), Bytes(16, 2), {}, {}, {3, 32, 0}));
}

// The production stretch is the lanes-aware Argon2id at the production costs with a zero salt;
// one lane (libsodium's form) would give other bytes.
TEST(Argon2id, ProductionStretchIsFourLanes) {
    std::array<uint8_t, 64> in, stretched, four_lanes, one_lane;
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i);
    const std::array<uint8_t, 16> salt{};
    ASSERT_TRUE(opaque::argon2id_stretch(in, stretched));
    ASSERT_TRUE(opaque::argon2id(four_lanes, in, salt, {}, {}, {3, 65536, 4}));
    ASSERT_TRUE(opaque::argon2id(one_lane, in, salt, {}, {}, {3, 65536, 1}));
    EXPECT_EQ(stretched, four_lanes);
    EXPECT_NE(stretched, one_lane);
}

}  // namespace
