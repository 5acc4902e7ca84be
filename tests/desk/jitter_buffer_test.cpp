#include "desk/jitter_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "jitter_trace.h"
#include "platform/headless/sound_output.h"

namespace {

using jitter_trace::Trace;
using jitter_trace::value_of;
using platform::headless::ScriptedSoundDecoder;

constexpr uint64_t kMs = 1000;
constexpr uint64_t kSec = 1'000'000;

std::optional<uint64_t> steady(uint32_t) {
    return 5 * kMs;
}

// Every packet in [from, to] played once, in order, nothing else in between.
void expect_played_in_order_of(const std::vector<int>& p, uint32_t from, uint32_t to) {
    auto it = std::find(p.begin(), p.end(), value_of(from));
    ASSERT_NE(it, p.end());
    for (uint32_t n = from; n <= to; ++n, ++it) {
        ASSERT_NE(it, p.end());
        ASSERT_EQ(value_of(n), *it) << "packet " << n;
    }
}

void expect_played_in_order(const Trace& t, uint32_t from, uint32_t to) {
    expect_played_in_order_of(t.played(), from, to);
}

TEST(JitterBuffer, SteadyStreamSettlesAtTheFloorWithRatioNearOne) {
    Trace t;
    t.run(0, 2000, steady, 20 * kSec);
    const auto s = t.last();
    EXPECT_EQ(30'000, s.target_us);
    EXPECT_NEAR(1.0, s.ratio, 1e-3);
    EXPECT_NEAR(30, s.delay_ms, 2);
    EXPECT_EQ(1u, s.starts);
    EXPECT_EQ(0u, s.concealed + s.silent + s.jumps + s.late + s.dropped + s.decode_failures);
    expect_played_in_order(t, 0, 1900);
    // Once sound started nothing was silent.
    const auto& l = t.left();
    const auto first = std::find_if(l.begin(), l.end(), [](int16_t v) { return v != 0; });
    ASSERT_NE(first, l.end());
    ASSERT_LT(first - l.begin(), 10 * 480);
    EXPECT_TRUE(std::none_of(first, l.begin() + 1900 * 480, [](int16_t v) { return v == 0; }));
}

TEST(JitterBuffer, DelaySpikeRaisesTheTargetForTenSeconds) {
    Trace t;
    // Every packet sent in the 10th second is 100 ms later than the others.
    auto spike = [](uint32_t n) -> std::optional<uint64_t> {
        return n >= 1000 && n < 1100 ? 105 * kMs : 5 * kMs;
    };
    t.run(0, 3000, spike, 30 * kSec);
    auto target_at = [&](uint64_t us) {
        return t.stats()[(us - Trace::kPullPhase) / 10'000].target_us;
    };
    EXPECT_EQ(30'000, target_at(9 * kSec + 500 * kMs));
    EXPECT_NEAR(120'000, target_at(11 * kSec), 1000);
    EXPECT_NEAR(120'000, target_at(20 * kSec + 500 * kMs), 1000);
    EXPECT_EQ(30'000, target_at(21 * kSec + 500 * kMs));
    EXPECT_EQ(0u, t.last().late);
}

// Packets come in bursts every 40 ms: the target covers the 30 ms of variation, and after the
// first seconds nothing is concealed, skipped or silent.
TEST(JitterBuffer, BurstyArrivalsPlayWithoutGaps) {
    Trace t;
    auto bursty = [](uint32_t n) -> std::optional<uint64_t> {
        const uint64_t sent = n * 10 * kMs + 5 * kMs;
        return (sent / (40 * kMs) + 1) * 40 * kMs - n * 10 * kMs;
    };
    t.run(0, 2000, bursty, 20 * kSec);
    const auto warm = t.stats()[500];
    const auto s = t.last();
    EXPECT_NEAR(50'000, s.target_us, 2000);
    EXPECT_EQ(warm.concealed, s.concealed);
    EXPECT_EQ(warm.silent, s.silent);
    EXPECT_EQ(warm.jumps, s.jumps);
    EXPECT_EQ(0u, s.late + s.dropped);
    expect_played_in_order(t, 600, 1900);
    EXPECT_NEAR(1.0, s.ratio, 5e-3);
}

TEST(JitterBuffer, SingleLossIsConcealedAndNextPacketPlays) {
    Trace t;
    t.run(
        0, 1000, [](uint32_t n) { return n == 307 ? std::nullopt : steady(n); }, 10 * kSec);
    const auto& p = t.played();
    const auto at = std::find(p.begin(), p.end(), value_of(306));
    ASSERT_NE(at, p.end());
    ASSERT_LT(at + 2, p.end());
    EXPECT_EQ(ScriptedSoundDecoder::kConcealed, at[1]);
    EXPECT_EQ(value_of(308), at[2]);
    EXPECT_EQ(1u, t.last().concealed);
    EXPECT_EQ(0u, t.last().recoveries);  // a single concealed block is no run
}

// Six packets lost while the seventh is already buffered: silence with a fade-out until the
// seventh is due, then it fades in; nothing is concealed.
TEST(JitterBuffer, GapWithLaterPacketPresentFadesOutAndIn) {
    Trace t;
    // A 120 ms spike at 6 s makes the buffer hold about 140 ms when the packets are lost.
    auto trace = [](uint32_t n) -> std::optional<uint64_t> {
        if (n >= 1500 && n <= 1505) return std::nullopt;
        return n >= 600 && n < 610 ? 125 * kMs : 5 * kMs;
    };
    t.run(0, 2000, trace, 20 * kSec);
    const auto& p = t.played();
    const auto at = std::find(p.begin(), p.end(), value_of(1499));
    ASSERT_NE(at, p.end());
    EXPECT_EQ(value_of(1506), at[1]);
    EXPECT_GT(t.last().jumps, t.stats()[1400].jumps);
    EXPECT_EQ(0u, t.last().concealed - t.stats()[1400].concealed);

    const auto& l = t.left();
    const auto last_before = std::find(l.rbegin(), l.rend(), value_of(1499)).base();
    const auto first_after = std::find(last_before, l.end(), value_of(1506));
    ASSERT_NE(first_after, l.end());
    const auto zero = std::find(last_before, first_after, 0);
    ASSERT_NE(zero, first_after) << "no silence in the gap";
    // Fading: no sample in the gap is louder than its neighbours, and the ramps take about 5 ms.
    EXPECT_TRUE(std::all_of(last_before, first_after,
                            [](int16_t v) { return v >= 0 && v <= value_of(1506); }));
    EXPECT_NEAR(240, zero - last_before, 8);
    const auto loud = std::find_if(zero, first_after, [](int16_t v) { return v != 0; });
    EXPECT_NEAR(240, first_after - loud, 8);
    expect_played_in_order(t, 1506, 1900);
}

// After a loss run without any packet, the run ends when packets come back.
TEST(JitterBuffer, LossRunConcealsOnceThenSilenceAndRecovers) {
    Trace t;
    t.run(
        0, 1000, [](uint32_t n) { return n >= 400 && n < 430 ? std::nullopt : steady(n); },
        10 * kSec);
    const auto s = t.last();
    EXPECT_EQ(1u, s.concealed);
    EXPECT_GT(s.silent, 0u);
    EXPECT_EQ(1u, s.recoveries);
    EXPECT_NEAR(300, s.recovery_ms, 20);
    EXPECT_EQ(1u, s.starts);
    expect_played_in_order(t, 430, 900);
}

// A host paused for ages (here 2^60 µs: 10^12 seconds to walk one by one) and then going on:
// the windows are cleared at once and playout starts again at the floor target.
TEST(JitterBuffer, LongGapRestartsPlayoutWithoutWalkingTheSeconds) {
    Trace t;
    t.run(0, 200, steady, 3 * kSec);
    EXPECT_FALSE(t.last().playing);
    constexpr uint64_t kGap = uint64_t{1} << 60;
    t.set_pull_time(kGap + 2 * kSec + Trace::kPullPhase);
    t.run(
        200, 300, [](uint32_t) -> std::optional<uint64_t> { return kGap + 5 * kMs; },
        kGap + 6 * kSec);
    const auto s = t.last();
    EXPECT_EQ(2u, s.starts);
    EXPECT_EQ(30'000, s.target_us);
    EXPECT_NEAR(30, s.delay_ms, 2);
    expect_played_in_order(t, 200, 450);
}

// A 200 ms spike raises the target and the buffer follows it; ten seconds later the target
// falls back to 30 ms and far too much is buffered: packets are skipped, one per block.
TEST(JitterBuffer, FarTooMuchBufferedSkipsOnePacketPerBlock) {
    Trace t;
    auto trace = [](uint32_t n) -> std::optional<uint64_t> {
        return n >= 200 && n < 300 ? 205 * kMs : 5 * kMs;
    };
    t.run(0, 2600, trace, 25 * kSec);
    const auto before = t.stats()[1250];  // 12.5 s: the spike still counts
    EXPECT_EQ(0u, before.dropped);
    EXPECT_GT(before.delay_ms, 150);
    const auto s = t.last();
    EXPECT_GE(s.dropped, 3u);
    EXPECT_LE(s.dropped, 12u);
    EXPECT_EQ(30'000, s.target_us);
    EXPECT_NEAR(30, s.delay_ms, 10);
    expect_played_in_order(t, 2000, 2400);
}

TEST(JitterBuffer, PacketFarAheadResetsAndPlaysAfterTheTarget) {
    Trace t;
    t.run(0, 200, steady, 1900 * kMs);
    ASSERT_TRUE(t.last().playing);
    // The host's sound restarted 300 packets on.
    t.run(200, 200, steady, 4 * kSec, 300);
    const auto s = t.last();
    EXPECT_EQ(2u, s.starts);
    expect_played_in_order(t, 200, 350);
}

TEST(JitterBuffer, LateAndMisshapenPacketsAreLeftOut) {
    Trace t;
    t.run(0, 100, steady, 800 * kMs);
    ASSERT_TRUE(t.last().playing);
    t.put(10, Trace::kStart + 800 * kMs, 1);  // long played
    const uint8_t big[1001] = {};
    desk::ajb_put(t.buffer(), 200, Trace::kStart + 800 * kMs, big, sizeof big);
    desk::ajb_put(t.buffer(), 200, Trace::kStart + 800 * kMs, big, 0);
    t.set_pull_time(810 * kMs);
    t.pull(480);
    EXPECT_EQ(1u, t.last().late);
    EXPECT_EQ(1u, t.last().starts);
}

TEST(JitterBuffer, BrokenPacketPlaysAsSilence) {
    Trace t;
    // Packet 50 carries one byte, which the scripted decoder refuses.
    const uint8_t one = 1;
    t.run(0, 50, steady, 400 * kMs);
    desk::ajb_put(t.buffer(), 50, Trace::kStart + 505 * kMs, &one, 1);
    t.run(51, 100, steady, 1500 * kMs);
    EXPECT_EQ(1u, t.last().decode_failures);
    expect_played_in_order(t, 51, 140);
    const auto& l = t.left();
    EXPECT_NE(std::find(l.begin(), l.end(), 0), l.end());
}

TEST(JitterBuffer, NothingPlaysBeforeAPacketOrItsTime) {
    Trace t;
    t.pull(480);
    t.put(0, Trace::kStart, value_of(0));
    t.pull(480);  // 3 ms after its arrival: before the 30 ms target
    EXPECT_EQ(0u, t.last().starts);
    EXPECT_TRUE(std::all_of(t.left().begin(), t.left().end(), [](int16_t v) { return v == 0; }));
}

// A device that asks for far more than the ring holds in one call still gets its frames.
TEST(JitterBuffer, OneHugePullIsServedFromTheRing) {
    Trace t;
    for (uint32_t n = 0; n < 100; ++n) t.put(n, Trace::kStart + n * 10 * kMs, value_of(n));
    t.set_pull_time(40 * kMs);
    t.pull(20'000);
    const auto& l = t.left();
    EXPECT_TRUE(std::none_of(l.begin(), l.end(), [](int16_t v) { return v == 0; }));
    expect_played_in_order(t, 0, 38);
}

}  // namespace

namespace {

// The viewer's sound path through the seam: the device pulls on its own schedule and the buffer
// decodes through the platform's decoder as it plays.
TEST(JitterBuffer, PlaysThroughTheSoundSeam) {
    ScriptedSoundDecoder decoder;
    desk::ajb* b = desk::ajb_new(desk::ajb_decode_platform, &decoder);
    ASSERT_NE(nullptr, b);
    platform::headless::HeadlessSoundOutput device;
    ASSERT_TRUE(device.start([b](int16_t* out, size_t frames, uint64_t now_us) {
        desk::ajb_get(b, out, frames, now_us);
    }, nullptr));
    for (uint32_t n = 0; n < 100; ++n) {
        const uint64_t at = Trace::kStart + n * 10 * kMs + 5 * kMs;
        const auto p = platform::headless::tone_packet(value_of(n));
        desk::ajb_put(b, n, at, p.data(), p.size());
        ASSERT_TRUE(device.pull_at(at + 2 * kMs));
    }
    device.stop();
    desk::ajb_free(b);
    const auto& played = device.played();
    ASSERT_EQ(100u * 480 * 2, played.size());
    // Sound starts after the 30 ms target and the first packet comes out whole.
    const auto first = std::find_if(played.begin(), played.end(), [](int16_t v) { return v; });
    EXPECT_EQ(3 * 480 * 2, first - played.begin());
    EXPECT_EQ(value_of(0), *first);
    expect_played_in_order_of(decoder.calls(), 0, 90);
}

}  // namespace
