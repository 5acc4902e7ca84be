// The libavcodec backend: key frames only when forced, no reordering, rate changes, refusals.
#include "platform/linux_video.h"
#include "support/desktop_picture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Sample {
    bool key;
    uint32_t frame;
    uint64_t pts_us;
    size_t sets;
    std::vector<uint8_t> data;
};

class LinuxEncoderTest : public ::testing::Test {
  protected:
    static constexpr int kW = 320, kH = 192;

    std::unique_ptr<platform::VideoEncoder> make(int64_t bps = 1'000'000) {
        platform::EncoderConfig config{
            .width = kW,
            .height = kH,
            .fps = 60,
            .rate = {.average_bps = bps, .limit_bytes = bps * 3 / 16, .limit_seconds = 1},
            .threads = 2};
        return platform::linux_video_backend().make_encoder(
            config, [this](const platform::EncodedSample& s) {
                ASSERT_TRUE(s.ok);
                ASSERT_TRUE(s.parameter_sets_known);
                samples_.push_back({!s.not_sync,
                                    s.frame,
                                    s.pts_us,
                                    s.parameter_sets.size(),
                                    {s.data.begin(), s.data.end()}});
            });
    }

    platform::PixelBuffer picture(int frame) {
        desktop_.draw(frame);
        platform::PixelBuffer in{.format = platform::PixelFormat::kBgra, .width = kW, .height = kH};
        in.planes[0] = desktop_.data();
        in.strides[0] = desktop_.stride();
        return in;
    }

    test_support::DesktopPicture desktop_{kW, kH};
    std::vector<Sample> samples_;
};

// Scene changes and a long run of frames bring no key frame of the encoder's own choosing.
TEST_F(LinuxEncoderTest, KeyFramesOnlyWhenForced) {
    auto enc = make();
    ASSERT_TRUE(enc);
    std::vector<uint8_t> noise(size_t(kW) * kH * 4);
    for (uint32_t n = 1; n <= 90; ++n) {
        platform::PixelBuffer in = picture(int(n));
        if (n % 30 == 0) {  // a completely different picture
            for (size_t i = 0; i < noise.size(); ++i)
                noise[i] = uint8_t(i * 2654435761u >> (n % 7));
            in.planes[0] = noise.data();
        }
        ASSERT_EQ(enc->encode(in, n, n * 1000, n == 77), 0);
        // Nothing is held back: each frame comes out during its own encode call.
        ASSERT_EQ(samples_.size(), n);
        EXPECT_EQ(samples_.back().frame, n);
        EXPECT_EQ(samples_.back().pts_us, n * 1000);
        EXPECT_EQ(samples_.back().key, n == 1 || n == 77) << n;
        EXPECT_EQ(samples_.back().sets, 2u);
    }
}

// Two encoders see the same pictures at the same rate; one of them is given ten times the rate
// halfway.
TEST_F(LinuxEncoderTest, RateChangesTakeEffect) {
    auto steady = make(200'000);
    ASSERT_TRUE(steady);
    std::vector<Sample> steady_out;
    steady_out.swap(samples_);
    auto raised = make(200'000);
    ASSERT_TRUE(raised);
    size_t steady_bytes = 0, raised_bytes = 0;
    for (uint32_t n = 1; n <= 60; ++n) {
        if (n == 31)
            raised->set_rate(
                {.average_bps = 2'000'000, .limit_bytes = 375'000, .limit_seconds = 1});
        const platform::PixelBuffer in = picture(int(n));
        samples_.swap(steady_out);
        ASSERT_EQ(steady->encode(in, n, 0, false), 0);
        samples_.swap(steady_out);
        ASSERT_EQ(raised->encode(in, n, 0, false), 0);
        if (n > 40) {
            steady_bytes += steady_out.back().data.size();
            raised_bytes += samples_.back().data.size();
        }
    }
    EXPECT_GT(raised_bytes, steady_bytes * 3);
}

TEST_F(LinuxEncoderTest, RefusesWhatItCannotEncode) {
    platform::EncoderConfig empty;
    EXPECT_FALSE(platform::linux_video_backend().make_encoder(empty, [](auto&) {}));
    auto enc = make();
    ASSERT_TRUE(enc);
    platform::PixelBuffer wrong = picture(1);
    wrong.height = kH - 2;
    EXPECT_EQ(enc->encode(wrong, 1, 0, false), -1);
    platform::PixelBuffer nv12_without_chroma = picture(1);
    nv12_without_chroma.format = platform::PixelFormat::kNv12;
    EXPECT_EQ(enc->encode(nv12_without_chroma, 1, 0, false), -1);
    EXPECT_TRUE(samples_.empty());
}

}  // namespace
