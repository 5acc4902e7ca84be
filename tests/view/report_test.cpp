// The session tally: what it counts, when, and the report it makes from it.
#include "view/report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using account::sessions::Path;
using report::Sample;
using report::Tally;

constexpr uint64_t kStart = 5'000'000;  // when the view was made
constexpr uint64_t kSecond = 1'000'000;

// A tally connected at kStart + 1 s, directly unless relay.
Tally connected_tally(bool relay = false) {
    Tally t("sess-1", "1.0.59", kStart);
    t.connected(kStart + kSecond, relay);
    return t;
}

// A sample holds, in order, round trip in ms, rate in kbps, loss as a fraction, the frame count so
// far, and whether the path is a relay.
Sample rtt(double ms) {
    return Sample{ms, 0, 0, 0, false};
}

// A missing report fails the test without stopping it and yields an empty one, so the caller's own
// comparisons still run. The session id, the first of the pair, is dropped here.
account::sessions::SessionReport finish(Tally& t, uint64_t at) {
    auto done = t.finish(at);
    EXPECT_TRUE(done.has_value());
    return done ? done->second : account::sessions::SessionReport{};
}

TEST(Tally, NoReportWithoutConnectAndNeverTwice) {
    Tally t("sess-1", "1.0.59", kStart);
    // Samples alone do not make a session: without connected() there is nothing to report, however
    // many arrive.
    for (int i = 0; i < 5; ++i) t.sample(kStart + i * kSecond, Sample{50, 1000, 0.1, 10, true});
    EXPECT_FALSE(t.finish(kStart + 10 * kSecond));

    Tally once = connected_tally();
    EXPECT_TRUE(once.finish(kStart + 2 * kSecond));
    EXPECT_FALSE(once.finish(kStart + 3 * kSecond));
    once.sample(kStart + 4 * kSecond, rtt(10));  // after the finish: ignored
    EXPECT_TRUE(once.rtt_samples().empty());
}

TEST(Tally, DurationRoundsHalfUpFromMilliseconds) {
    // The time is first cut to whole milliseconds: 10'499'999 µs becomes 10'499 ms and rounds to
    // 10 s, while 10'500 ms rounds up to 11. Thirty days are held down to 604'800 s, which is one
    // week.
    const struct {
        uint64_t after_us;
        uint32_t want;
    } cases[] = {{10'400'000, 10}, {10'499'999, 10}, {10'500'000, 11}, {0, 0},
                 {30ull * 24 * 3600 * kSecond, 604'800}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.after_us);
        Tally t = connected_tally();
        EXPECT_EQ(finish(t, kStart + kSecond + c.after_us).duration_s, c.want);
    }
}

TEST(Tally, PathByMajorityElseTheConnect) {
    // Each sample is one vote for relay or direct. A tie, or no votes at all, falls back to the
    // path given at the connect.
    const struct {
        const char* name;
        int relay, direct;
        bool at_connect;
        Path want;
    } cases[] = {{"3 relay 1 direct", 3, 1, false, Path::relay},
                 {"1 relay 3 direct", 1, 3, true, Path::direct},
                 {"2 and 2, relay at connect", 2, 2, true, Path::relay},
                 {"2 and 2, direct at connect", 2, 2, false, Path::direct},
                 {"no samples", 0, 0, true, Path::relay}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tally t = connected_tally(c.at_connect);
        uint64_t now = kStart + 2 * kSecond;
        for (int i = 0; i < c.relay; ++i) t.sample(now += kSecond, Sample{0, 10, 0, 0, true});
        for (int i = 0; i < c.direct; ++i) t.sample(now += kSecond, Sample{0, 10, 0, 0, false});
        const auto r = finish(t, now);
        EXPECT_EQ(r.path, c.want);
        // Without samples the averages are absent and not 0, so an unmeasured session differs from
        // an idle one.
        EXPECT_EQ(r.kbps_avg.has_value(), c.relay + c.direct > 0);
        EXPECT_EQ(r.loss_pct.has_value(), c.relay + c.direct > 0);
    }
}

TEST(Tally, RoundTripMedianOfKeptSamples) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The even list averages its two middle values, (20 + 30) / 2 = 25. Unusable values are
    // dropped before the median is taken, so 12.34 is the only one left and is rounded to one
    // decimal. The result is capped at 60'000 ms.
    const struct {
        const char* name;
        std::vector<double> samples;
        std::optional<double> want;
    } cases[] = {{"odd", {10, 30, 20}, 20},
                 {"even", {10, 20, 30, 40}, 25},
                 {"zero, negative and not finite left out", {0, -5, nan, inf, 12.34}, 12.3},
                 {"capped", {70'000}, 60'000},
                 {"none", {}, std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tally t = connected_tally();
        uint64_t now = kStart + kSecond;
        for (double ms : c.samples) t.sample(now += kSecond, rtt(ms));
        EXPECT_EQ(finish(t, now).rtt_ms, c.want);
    }
}

TEST(Tally, ReservoirHalvesAndThinsEvenly) {
    Tally t = connected_tally();
    uint64_t now = kStart + kSecond;
    // Sample n carries n: the kept ones show which entered.
    uint32_t n = 0;
    // n carries on across calls, so a kept value is also the position of its sample in the whole
    // run.
    const auto offer = [&](uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) t.sample(now += 1000, rtt(++n));
    };
    offer(4095);
    EXPECT_EQ(t.rtt_samples().size(), 4095u);
    EXPECT_EQ(t.stride(), 1u);
    offer(1);  // the 4096th fills the list: every other one stays
    ASSERT_EQ(t.rtt_samples().size(), 2048u);
    EXPECT_EQ(t.stride(), 2u);
    // The halving keeps the first, third, fifth and so on, hence 1, 3, up to 4095, which makes
    // 2048.
    EXPECT_EQ(t.rtt_samples()[0], 1.0f);
    EXPECT_EQ(t.rtt_samples()[1], 3.0f);
    EXPECT_EQ(t.rtt_samples().back(), 4095.0f);
    offer(4);  // one in two enters from now on, the first after the fill skipped
    ASSERT_EQ(t.rtt_samples().size(), 2050u);
    // Samples 4097 to 4100 were offered, and with a stride of 2 the kept ones are 4098 and 4100.
    // The spacing of the halved list carries on, roughly, across the fill.
    EXPECT_EQ(t.rtt_samples()[2048], 4098.0f);
    EXPECT_EQ(t.rtt_samples()[2049], 4100.0f);
    // The list holds 2050 and is full at 4096, so 2046 more must enter; at one in two that takes
    // 4092 offers.
    offer(2 * 2046);  // the next fill: one in four from then on
    EXPECT_EQ(t.rtt_samples().size(), 2048u);
    EXPECT_EQ(t.stride(), 4u);
    const float last = t.rtt_samples().back();
    offer(8);
    ASSERT_EQ(t.rtt_samples().size(), 2050u);
    // Two of the eight offers enter, four apart, matching the new stride.
    EXPECT_EQ(t.rtt_samples()[2049] - t.rtt_samples()[2048], 4.0f);
    EXPECT_GT(t.rtt_samples()[2048], last);
}

TEST(Tally, FramesPerSecond) {
    // The rate is the growth of the count divided by the time between the first and last usable
    // samples: (400 - 100) / 10 s = 30. With the zero skipped, (110 - 50) / 2 s is also 30. A span
    // of 0.9 s is too short to give a rate.
    const struct {
        const char* name;
        std::vector<std::pair<uint64_t, uint64_t>> frames;  // (µs after the connect, count)
        std::optional<double> want;
    } cases[] = {{"100 then 400 ten seconds on", {{kSecond, 100}, {11 * kSecond, 400}}, 30},
                 {"0.9 s apart", {{kSecond, 100}, {kSecond + 900'000, 130}}, std::nullopt},
                 {"zero counts skipped", {{kSecond, 0}, {2 * kSecond, 50}, {4 * kSecond, 110}}, 30},
                 {"a count that went down", {{kSecond, 500}, {3 * kSecond, 20}}, 0},
                 {"capped", {{kSecond, 1}, {2 * kSecond, 5000}}, 1000},
                 {"one sample", {{kSecond, 100}}, std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tally t = connected_tally();
        for (const auto& [after, count] : c.frames)
            t.sample(kStart + kSecond + after, Sample{0, 0, 0, count, false});
        // Finishing at 60 s must not change the rate, which depends on the sample times and not on
        // the session's length.
        EXPECT_EQ(finish(t, kStart + 60 * kSecond).fps, c.want);
    }
}

TEST(Tally, RatesAndLoss) {
    Tally t = connected_tally();
    uint64_t now = kStart + kSecond;
    t.sample(now += kSecond, Sample{0, 1000.4, 0.01, 0, false});
    t.sample(now += kSecond, Sample{0, -50, 0.02, 0, false});  // a negative rate counts as 0
    // A rate that is not a number adds nothing to the sum but still counts as a sample, so the
    // average below divides by 3.
    t.sample(now += kSecond, Sample{0, std::nan(""), 1.5, 0, false});
    const auto r = finish(t, now);
    EXPECT_EQ(r.kbps_avg, 333);  // 1000.4 / 3
    EXPECT_EQ(r.kbps_max, 1000);
    // 1.03 / 3 is 0.34333, reported as a percentage with two decimals.
    EXPECT_EQ(r.loss_pct, 34.33);  // (0.01 + 0.02 + 1) / 3: a loss above 1 counts as 1

    Tally two = connected_tally();
    two.sample(kStart + 2 * kSecond, Sample{0, 0, 0.01, 0, false});
    two.sample(kStart + 3 * kSecond, Sample{0, 0, 0.02, 0, false});
    EXPECT_EQ(finish(two, kStart + 4 * kSecond).loss_pct, 1.5);

    Tally big = connected_tally();
    big.sample(kStart + 2 * kSecond, Sample{0, 5e7, 0, 0, false});
    // 5e7 is above the cap of 10'000'000 kbps.
    EXPECT_EQ(finish(big, kStart + 3 * kSecond).kbps_max, 10'000'000);
}

TEST(Tally, ConnectTimeToTheFirstPicture) {
    // Counted from the making of the view, not from the connect. Part milliseconds are cut off, so
    // 1'234'900 µs gives 1234, and eleven minutes are capped at 600'000 ms.
    const struct {
        uint64_t after_us;
        std::optional<uint32_t> want;
    } cases[] = {{1'234'900, 1234}, {11 * 60 * kSecond, 600'000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.after_us);
        Tally t = connected_tally();
        t.first_picture(kStart + c.after_us);
        t.first_picture(kStart + c.after_us + kSecond);  // only the first counts
        EXPECT_EQ(finish(t, kStart + 20 * 60 * kSecond).connect_ms, c.want);
    }
    Tally none = connected_tally();
    EXPECT_FALSE(finish(none, kStart + 2 * kSecond).connect_ms);
}

TEST(Tally, RetriedOnlyBeforeTheConnectAndTheFirstConnectCounts) {
    Tally t("sess-1", "1.0.59", kStart);
    // A retry before the connect replaces the session id that the report is filed under; the one
    // after the connect leaves it alone.
    t.retried("sess-2");
    t.connected(kStart + kSecond, true);
    t.connected(kStart + 5 * kSecond, false);  // only the first counts
    t.retried("sess-3");
    auto done = t.finish(kStart + 11 * kSecond);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->first, "sess-2");
    // Counted from the first connect: 11 s - 1 s. Had the second one counted, it would be 6.
    EXPECT_EQ(done->second.duration_s, 10u);
    EXPECT_EQ(done->second.path, Path::relay);
    EXPECT_EQ(done->second.app_version, "1.0.59");
}

}  // namespace
