#include <gtest/gtest.h>
#include <opus.h>

#include <cmath>
#include <vector>

#include "platform/headless/sound_decoder.h"
#include "platform/headless/sound_output.h"
#include "platform/sound_decoder.h"

namespace {

using platform::kSoundPacketFrames;

double rms(const int16_t* s, size_t n) {
    double sum = 0;
    for (size_t i = 0; i < n; ++i) sum += double(s[i]) * s[i];
    return std::sqrt(sum / n);
}

// 10 ms packets of a 440 Hz tone from libopus's encoder come back as 480 frames of about the
// same loudness; a lost packet is concealed; broken and oversized packets fail.
TEST(OpusDecoder, DecodesConcealsAndRefuses) {
    int err = 0;
    OpusEncoder* enc = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &err);
    ASSERT_EQ(OPUS_OK, err);
    auto dec = platform::make_sound_decoder();
    ASSERT_NE(nullptr, dec);

    std::vector<int16_t> pcm(kSoundPacketFrames * 2), out(kSoundPacketFrames * 2);
    unsigned char packet[1000];
    double out_rms = 0;
    for (int p = 0; p < 20; ++p) {
        for (int f = 0; f < kSoundPacketFrames; ++f) {
            const auto v = int16_t(8000 * std::sin(2 * M_PI * 440 * (p * 480 + f) / 48000.0));
            pcm[f * 2] = pcm[f * 2 + 1] = v;
        }
        const int len = opus_encode(enc, pcm.data(), kSoundPacketFrames, packet, sizeof packet);
        ASSERT_GT(len, 0);
        ASSERT_EQ(kSoundPacketFrames, dec->decode(packet, len, out.data(), kSoundPacketFrames));
        out_rms = rms(out.data(), out.size());
    }
    EXPECT_NEAR(rms(pcm.data(), pcm.size()), out_rms, 1500);
    EXPECT_EQ(kSoundPacketFrames, dec->decode(nullptr, 0, out.data(), kSoundPacketFrames));

    const unsigned char broken[] = {0xFF};  // code-3 packet without its frame count
    EXPECT_EQ(-1, dec->decode(broken, sizeof broken, out.data(), kSoundPacketFrames));
    // A 20 ms packet does not fit a 10 ms block.
    std::vector<int16_t> pcm20(960 * 2, 100);
    opus_encoder_ctl(enc, OPUS_SET_EXPERT_FRAME_DURATION(OPUS_FRAMESIZE_20_MS));
    const int len20 = opus_encode(enc, pcm20.data(), 960, packet, sizeof packet);
    ASSERT_GT(len20, 0);
    EXPECT_EQ(-1, dec->decode(packet, len20, out.data(), kSoundPacketFrames));
    opus_encoder_destroy(enc);
}

TEST(HeadlessSound, ScriptedDecoderAndDevice) {
    platform::headless::ScriptedSoundDecoder dec;
    std::vector<int16_t> out(kSoundPacketFrames * 2);
    const auto p = platform::headless::tone_packet(-1234);
    ASSERT_EQ(kSoundPacketFrames, dec.decode(p.data(), p.size(), out.data(), kSoundPacketFrames));
    EXPECT_EQ(-1234, out.front());
    EXPECT_EQ(-1234, out.back());
    EXPECT_EQ(kSoundPacketFrames, dec.decode(nullptr, 0, out.data(), kSoundPacketFrames));
    EXPECT_EQ(dec.kConcealSample, out[7]);
    EXPECT_EQ(-1, dec.decode(p.data(), 1, out.data(), kSoundPacketFrames));
    EXPECT_EQ((std::vector<int>{-1234, dec.kConcealed, dec.kBroken}), dec.calls());

    platform::headless::HeadlessSoundOutput device;
    EXPECT_FALSE(device.pull_at(0));
    std::vector<uint64_t> times;
    ASSERT_TRUE(device.start([&](int16_t* o, size_t frames, uint64_t now) {
        times.push_back(now);
        for (size_t i = 0; i < frames * 2; ++i) o[i] = int16_t(times.size());
    }, nullptr));
    EXPECT_TRUE(device.pull_at(10'000));
    EXPECT_TRUE(device.pull_at(20'000));
    device.stop();
    EXPECT_FALSE(device.pull_at(30'000));
    EXPECT_EQ((std::vector<uint64_t>{10'000, 20'000}), times);
    ASSERT_EQ(2u * kSoundPacketFrames * 2, device.played().size());
    EXPECT_EQ(2, device.played().back());
}

}  // namespace
