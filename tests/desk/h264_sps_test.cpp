// Reading the picture size and colour description from sequence parameter sets.
#include "desk/h264_sps.h"
#include "base/hex.h"
#include "platform/headless_video.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Returns a value, so it cannot use ASSERT: bad hex is reported and an empty vector goes on to the
// parser.
std::vector<uint8_t> unhex(const char* hex) {
    auto out = base::from_hex(hex);
    EXPECT_TRUE(out.has_value()) << hex;
    return out.value_or(std::vector<uint8_t>{});
}

// Sets written by libx264 (profile, cropping, colour description and emulation prevention vary).
TEST(H264Sps, SetsWrittenByAnEncoder) {
    struct Case {
        const char* name;
        const char* hex;
        int width, height, matrix;
        bool full_range;
    };
    // Sizes are coded in blocks of 16 pixels and cropped to the real picture. 1080 lines are coded
    // as 1088 with 8 cut off, and 1366 columns as 1376 with 10 cut off, so ignoring the cropping
    // would show here; 640x480 needs none.
    const Case cases[] = {
        {"baseline 1920x1080, cropped, BT.601",
         "6742c02ada01e0089f966a0c0c0c80000003008000003c078c1950", 1920, 1080, 6, false},
        {"high 1366x768, cropped right, BT.709 full",
         "6764002aacd94056061e6e6e02020280000003008000003c078c18cb", 1366, 768, 1, true},
        {"baseline 640x480, BT.601", "6742c01fda0280f69a83030320000003002000000f01e30654", 640, 480,
         6, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        desk::SpsInfo info;
        ASSERT_TRUE(desk::parse_sps(unhex(c.hex), &info));
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
        EXPECT_TRUE(info.has_colour);
        EXPECT_EQ(info.matrix, c.matrix);
        EXPECT_TRUE(info.has_signal_type);
        EXPECT_EQ(info.full_range, c.full_range);
    }
}

TEST(H264Sps, HeadlessSetsReadBack) {
    struct Case {
        int width, height, matrix;
        bool full_range;
    };
    // 2x2 is nearly all cropping, and 16384 is the largest side accepted; the refusal test takes
    // the next block up, 16400.
    const Case cases[] = {{1920, 1080, 0, false}, {2, 2, 0, false},       {16, 16, 6, false},
                          {1366, 768, 1, true},   {4096, 2160, 9, false}, {16384, 16384, 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        desk::SpsInfo info;
        ASSERT_TRUE(desk::parse_sps(
            platform::headless_sps(c.width, c.height, c.matrix, c.full_range), &info));
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
        EXPECT_EQ(info.has_colour, c.matrix != 0);
        // A matrix of 0 asks for a set without a colour description. It is read back as 2, the
        // standard's value for unspecified.
        EXPECT_EQ(info.matrix, c.matrix != 0 ? c.matrix : 2);
        EXPECT_EQ(info.full_range, c.full_range);
    }
}

TEST(H264Sps, RefusesWhatDescribesNoPicture) {
    // The same set as the 1366x768 case above, which parses, so the variants made from it are
    // refused for the change made to them.
    const auto good = unhex("6764002aacd94056061e6e6e02020280000003008000003c078c18cb");
    struct Case {
        const char* name;
        std::vector<uint8_t> nal;
    };
    std::vector<uint8_t> not_sps = good;
    // The low five bits of the first byte are the unit type: 0x67 is type 7, a sequence parameter
    // set, and 0x68 is type 8, a picture parameter set.
    not_sps[0] = 0x68;
    const Case cases[] = {
        {"empty", {}},
        {"header only", {0x67, 0x64, 0x00}},
        {"cut before the size", std::vector<uint8_t>(good.begin(), good.begin() + 6)},
        {"cut inside the size", std::vector<uint8_t>(good.begin(), good.begin() + 8)},
        {"not a sequence parameter set", not_sps},
        {"wider than 16384 pixels", platform::headless_sps(16400, 16)},
        {"all ones", std::vector<uint8_t>(40, 0xff)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        desk::SpsInfo info;
        EXPECT_FALSE(desk::parse_sps(c.nal, &info));
    }
}

}  // namespace
