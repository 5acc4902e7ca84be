// The host's encoder and the viewer's decoder over the real libavcodec backend.
#include "desk/annexb.h"
#include "desk/vtd.h"
#include "desk/vte.h"
#include "platform/linux_video.h"
#include "support/desktop_picture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Sends drawn pictures through a real H.264 encoder, checks the units that come out, and compares
// what the decoder makes of them with the source. keep_unit appends each encoded frame to a
// vector, while keep_picture overwrites one shared picture. Both have run by the time the encode
// or decode call returns, so the tests look at the results straight after it. RoundTrip joins the
// two ends for the longer tests; the others wire them by hand because they start the decoder late
// or feed another pixel format.
struct Unit {
    std::vector<uint8_t> bytes;
    int key = -1;
    uint32_t frame = 0;
    uint64_t pts_us = 0;
};

// user is the vector given to vte_new. The bytes are copied, so a Unit stays valid whatever the
// encoder does with its buffer afterwards.
void keep_unit(void* user, const uint8_t* data, size_t length, int key, uint32_t frame,
               uint64_t pts_us) {
    static_cast<std::vector<Unit>*>(user)->push_back({{data, data + length}, key, frame, pts_us});
}

void keep_picture(void* user, const std::shared_ptr<const platform::Picture>& p, uint32_t) {
    *static_cast<std::shared_ptr<const platform::Picture>*>(user) = p;
}

// Lists the unit types in stream order; pos carries the place reached from one call to the next.
std::vector<int> nal_types(const std::vector<uint8_t>& au) {
    std::vector<int> types;
    size_t pos = 0;
    desk::Bytes unit;
    while (desk::next_annexb_unit(au, &pos, &unit)) types.push_back(desk::nal_type(unit));
    return types;
}

// An encoder and a decoder over the real backend, and the desktop picture that goes in.
struct RoundTrip {
    RoundTrip(int w, int h, int kbps)
        : enc(desk::vte_new(platform::linux_video_backend(), w, h, 60, kbps, keep_unit, &units)),
          dec(desk::vtd_new(platform::linux_video_backend(), keep_picture, &shown)),
          desktop(w, h) {
        in.strides[0] = desktop.stride();
        in.planes[0] = desktop.data();
    }
    // Runs before the members are destroyed, so units and shown still exist while the two ends
    // shut down.
    ~RoundTrip() {
        desk::vtd_free(dec);
        desk::vte_free(enc);
    }
    // The encoder and decoder hold the addresses of units and shown, so a copy would still deliver
    // into the original and would free both handles twice.
    RoundTrip(const RoundTrip&) = delete;
    RoundTrip& operator=(const RoundTrip&) = delete;

    // The order matters: members are built as declared here, so units and shown exist before their
    // addresses go to enc and dec, and desktop exists before in asks for its size.
    std::vector<Unit> units;
    std::shared_ptr<const platform::Picture> shown;
    desk::vte* enc;
    desk::vtd* dec;
    test_support::DesktopPicture desktop;
    platform::PixelBuffer in{.format = platform::PixelFormat::kBgra,
                             .width = desktop.width(),
                             .height = desktop.height()};
};

TEST(VideoRoundTrip, ThirtyFramesDecodeCloseToTheSource) {
    constexpr int kW = 1280, kH = 720, kFrames = 30, kForcedKey = 20;
    RoundTrip rt(kW, kH, 8000);
    ASSERT_NE(rt.enc, nullptr);
    // Names bind by position, so this list has to follow the order in which RoundTrip declares its
    // members.
    auto& [units, shown, enc, dec, desktop, in] = rt;
    for (uint32_t n = 1; n <= kFrames; ++n) {
        SCOPED_TRACE(n);
        desktop.draw(int(n));
        in.planes[0] = desktop.data();
        // Times step by 16'667 us, one frame at 60 a second. Frame 20 is a key frame because it is
        // asked for; frame 1 becomes one unasked.
        ASSERT_EQ(desk::vte_encode(enc, in, n, n * 16'667, n == kForcedKey), 0);
        // No reordering and no delay: every frame leaves before the next one goes in.
        ASSERT_EQ(units.size(), n);
        const Unit& u = units.back();
        EXPECT_EQ(u.frame, n);
        EXPECT_EQ(u.pts_us, n * 16'667u);
        const auto types = nal_types(u.bytes);
        if (n == 1 || n == kForcedKey) {
            EXPECT_EQ(u.key, 1);
            ASSERT_GE(types.size(), 3u);
            // A key frame brings its own sequence (7) and picture (8) parameter sets ahead of the
            // picture data, so a decoder can start there. In 0x67 the low five bits are 7, the
            // sequence set.
            EXPECT_EQ(std::vector<int>(types.begin(), types.begin() + 2), (std::vector<int>{7, 8}));
            EXPECT_EQ(std::vector<uint8_t>(u.bytes.begin(), u.bytes.begin() + 5),
                      (std::vector<uint8_t>{0, 0, 0, 1, 0x67}));
        } else {
            EXPECT_EQ(u.key, 0);
            // Between key frames only ordinary slices (1) and supplemental information (6) may
            // appear.
            for (int t : types) EXPECT_TRUE(t == 1 || t == 6) << t;
        }
        // Cleared first, so a decode that delivers nothing is not mistaken for a success with the
        // previous picture.
        shown.reset();
        ASSERT_EQ(desk::vtd_decode(dec, u.bytes.data(), u.bytes.size(), n), 0);
        ASSERT_TRUE(shown);
        ASSERT_EQ(shown->width, kW);
        ASSERT_EQ(shown->height, kH);
        // With a peak of 255, 30 dB is a mean squared error of about 65, or roughly 8 levels off
        // per sample.
        EXPECT_GT(test_support::psnr_bgra(desktop.data(), desktop.stride(), shown->bgra.data(),
                                          shown->stride, kW, kH),
                  30.0);
    }
}

// The parameter sets at the start of a key frame's access unit.
std::vector<uint8_t> parameter_sets(const std::vector<uint8_t>& au) {
    // Stops at the first unit of another type, so only the leading sets are gathered; the result
    // is empty when the access unit starts with anything else.
    size_t pos = 0;
    desk::Bytes unit;
    std::vector<uint8_t> sets;
    while (desk::next_annexb_unit(au, &pos, &unit)) {
        const int type = desk::nal_type(unit);
        if (type != 7 && type != 8) break;
        sets.insert(sets.end(), unit.begin(), unit.end());
    }
    return sets;
}

// A key frame asked for right after another, when the stream's rate budget is spent, is made from
// a fresh budget: as sharp as the first, no larger than a fresh key frame may be, with the same
// parameter sets, and the frames after it decode.
TEST(VideoRoundTrip, KeyFrameAskedAgainIsAsSharpAsTheFirst) {
    constexpr int kW = 1280, kH = 720, kKbps = 3000;
    const int64_t key_bytes = desk::vte_rate_limits(kKbps).key_bytes;
    RoundTrip rt(kW, kH, kKbps);
    ASSERT_NE(rt.enc, nullptr);
    auto& [units, shown, enc, dec, desktop, in] = rt;
    std::vector<double> psnr;
    // Frame 2 asks for a key frame straight after the first, and frame 5 asks after two ordinary
    // frames, so both ways of finding the budget spent are covered.
    const bool keys[] = {true, true, false, false, true};
    for (uint32_t n = 1; n <= std::size(keys); ++n) {
        SCOPED_TRACE(n);
        desktop.draw(int(n));
        ASSERT_EQ(desk::vte_encode(enc, in, n, 0, keys[n - 1]), 0);
        ASSERT_EQ(units.size(), n);
        const Unit& u = units.back();
        EXPECT_EQ(u.key, keys[n - 1] ? 1 : 0);
        if (u.key == 1) {
            // A tenth above the limit is tolerated, since rate control does not hit a size
            // exactly.
            EXPECT_LE(int64_t(u.bytes.size()), key_bytes * 11 / 10);
            EXPECT_EQ(parameter_sets(u.bytes), parameter_sets(units.front().bytes));
        }
        shown.reset();
        ASSERT_EQ(desk::vtd_decode(dec, u.bytes.data(), u.bytes.size(), n), 0);
        ASSERT_TRUE(shown);
        psnr.push_back(test_support::psnr_bgra(desktop.data(), desktop.stride(),
                                               shown->bgra.data(), shown->stride, kW, kH));
    }
    // Made from what the first left of the budget, the second came out at less than half its size.
    const size_t first = units[0].bytes.size();
    // A floor for the first frame, without which the comparisons below could pass between two
    // equally poor pictures.
    EXPECT_GT(psnr[0], 15.0);
    // With a first key frame of 10'000 bytes, a later one must be over 7'000. One made from a
    // spent budget stays below 5'000, so the threshold tells the two apart.
    EXPECT_GT(units[1].bytes.size(), first * 7 / 10) << "the second key frame";
    EXPECT_GT(psnr[1], psnr[0] - 1.5) << "the second key frame";
    EXPECT_GT(units[4].bytes.size(), first * 7 / 10) << "a key frame after frames";
    EXPECT_GT(psnr[4], psnr[0] - 1.5) << "a key frame after frames";
}

// A viewer that joins late, or lost the key frame, cannot decode until the next key frame.
TEST(VideoRoundTrip, DecoderNeedsAKeyFrameFirst) {
    constexpr int kW = 320, kH = 240;
    auto& backend = platform::linux_video_backend();
    std::vector<Unit> units;
    desk::vte* enc = desk::vte_new(backend, kW, kH, 60, 1000, keep_unit, &units);
    ASSERT_NE(enc, nullptr);
    test_support::DesktopPicture desktop(kW, kH);
    platform::PixelBuffer in{.format = platform::PixelFormat::kBgra, .width = kW, .height = kH};
    in.strides[0] = desktop.stride();
    for (uint32_t n = 1; n <= 3; ++n) {
        desktop.draw(int(n));
        in.planes[0] = desktop.data();
        // Frame 1 is a key frame by itself, frame 2 depends on it and frame 3 is forced to be one.
        ASSERT_EQ(desk::vte_encode(enc, in, n, 0, n == 3), 0);
    }
    ASSERT_EQ(units.size(), 3u);
    std::shared_ptr<const platform::Picture> shown;
    desk::vtd* dec = desk::vtd_new(backend, keep_picture, &shown);
    // This decoder never saw frame 1, so frame 2 has nothing to build on. The refusal must leave
    // the decoder usable, because the same one takes frame 3 next.
    EXPECT_EQ(desk::vtd_decode(dec, units[1].bytes.data(), units[1].bytes.size(), 2), -1);
    EXPECT_EQ(desk::vtd_decode(dec, units[2].bytes.data(), units[2].bytes.size(), 3), 0);
    EXPECT_TRUE(shown);
    desk::vtd_free(dec);
    desk::vte_free(enc);
}

// Two-plane 4:2:0 video-range input (luma, then interleaved chroma): grey steps come back as grey.
TEST(VideoRoundTrip, Nv12InputDecodesToTheSameGreys) {
    constexpr int kW = 256, kH = 64;
    // Chroma has half the rows, each as wide as a luma row since the two components alternate. 128
    // is neutral, so the picture has no colour.
    std::vector<uint8_t> luma(size_t(kW) * kH), chroma(size_t(kW) * kH / 2, 128);
    // Eight bars of 32 pixels run from black at 16 to white at 235. Multiplying before dividing
    // keeps the steps even: bar 3 gets 16 + 657 / 7 = 109.
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) luma[size_t(y) * kW + x] = uint8_t(16 + (x / 32) * 219 / 7);
    platform::PixelBuffer in{.format = platform::PixelFormat::kNv12, .width = kW, .height = kH};
    in.planes[0] = luma.data();
    in.planes[1] = chroma.data();
    in.strides[0] = kW;
    in.strides[1] = kW;
    auto& backend = platform::linux_video_backend();
    std::vector<Unit> units;
    desk::vte* enc = desk::vte_new(backend, kW, kH, 60, 2000, keep_unit, &units);
    ASSERT_NE(enc, nullptr);
    // No key frame is asked for, yet a fresh decoder can take this unit, because an encoder's
    // first frame is a key frame.
    ASSERT_EQ(desk::vte_encode(enc, in, 1, 0, 0), 0);
    ASSERT_EQ(units.size(), 1u);
    std::shared_ptr<const platform::Picture> shown;
    desk::vtd* dec = desk::vtd_new(backend, keep_picture, &shown);
    ASSERT_EQ(desk::vtd_decode(dec, units[0].bytes.data(), units[0].bytes.size(), 1), 0);
    ASSERT_TRUE(shown);
    for (int step = 0; step < 8; ++step) {
        SCOPED_TRACE(step);
        // Samples the middle row at the centre of each bar, 16 pixels from its edges, where
        // compression would blur neighbouring greys together.
        const uint8_t* px =
            &shown->bgra[size_t(kH / 2) * shown->stride + size_t(step * 32 + 16) * 4];
        // Video range widens to full range: bar 3 has luma 109, and (109 - 16) * 255 / 219 is
        // about 108 against a wanted 109. The tolerance of 6 covers rounding and coding loss. Only
        // blue, green and red are compared, not the fourth byte.
        const int want = step * 255 / 7;
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(px[c], want, 6);
    }
    desk::vtd_free(dec);
    desk::vte_free(enc);
}

}  // namespace
