// The rate controller, one table row per sequence of receive reports (one every 20 ms).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "rate_control.h"

namespace {

using zn::RateController;

constexpr uint64_t kStartUs = 1'000'000;
constexpr uint64_t kEveryUs = 20'000;
constexpr double kNone = -1;
constexpr double kHuge = 1e9;

// n reports alike; delay_ms grows by delay_step_ms from one report to the next.
struct Reports {
    int n;
    double delay_ms;  // kNone: the report carries no delay sample
    double delivery_bps;
    double send_bps;
    double viewer_bps;
    double delay_step_ms = 0;
    double delay_growth = 1;  // each report's delay is this many times the one before
};

struct Outcome {
    std::vector<double> rates;  // after each report
    RateController rc;
};

Outcome drive(const std::vector<Reports>& seq, double hi_ms = 8, double lo_ms = 4, double srtt_us = 20'000) {
    Outcome r;
    zn::rc_reset(r.rc, hi_ms, lo_ms, false);
    uint64_t t = kStartUs;
    for (const auto& s : seq) {
        for (int i = 0; i < s.n; ++i, t += kEveryUs) {
            const double d = (s.delay_ms + s.delay_step_ms * i) * std::pow(s.delay_growth, i);
            const uint32_t a = s.delay_ms == kNone ? zn::kNoDelaySample : static_cast<uint32_t>(d * 1000);
            zn::rc_report_observed(r.rc, a, t, s.delivery_bps, s.send_bps, s.viewer_bps, srtt_us);
            r.rates.push_back(r.rc.rate_bps);
        }
    }
    return r;
}

// Indices at which the rate went down.
std::vector<size_t> cuts(const std::vector<double>& rates) {
    std::vector<size_t> out;
    double prev = zn::kRcStartRateBps;
    for (size_t i = 0; i < rates.size(); ++i) {
        if (rates[i] < prev) out.push_back(i);
        prev = rates[i];
    }
    return out;
}

struct Case {
    const char* name;
    std::vector<Reports> seq;
    double hi_ms;
    std::function<void(const Outcome&)> check;
};

TEST(RateController, ReportSequences) {
    const double start = zn::kRcStartRateBps;
    const Case cases[] = {
        {"a window needs 100 ms of samples; then a quiet queue and a full sender grow 2.4 % a report",
         {{30, 1, 1e6, kHuge, kHuge}}, 8,
         [&](const Outcome& r) {
             for (int i = 0; i < 5; ++i) EXPECT_EQ(r.rates[i], start) << i;
             EXPECT_NEAR(r.rates[29], start * std::pow(1.024, 25), 1);
         }},
        {"a sender that does not fill its rate does not push it up",
         {{50, 1, 1e6, 1e6, 1e6}}, 8,
         [&](const Outcome& r) { EXPECT_EQ(r.rates.back(), start); }},
        {"below 0.9 of the ceiling the rate grows 5 % a report",
         {{8, 1, 6e6, kHuge, kHuge}}, 8,
         [&](const Outcome& r) {
             EXPECT_NEAR(r.rates[5], start * 1.05, 1);
             EXPECT_NEAR(r.rates[6], start * 1.05 * 1.05, 1);
             EXPECT_LE(r.rates[7], 6e6);
         }},
        {"a steady 10 ms queue is cut once, then found not ours after rtt + 300 ms and undone",
         {{60, 10, 4e6, 4e6, 4e6}}, 8,
         [&](const Outcome& r) {
             EXPECT_EQ(cuts(r.rates), std::vector<size_t>{5});
             EXPECT_NEAR(r.rates[5], 0.85 * start, 1);
             EXPECT_EQ(r.rc.not_ours, 1u);
             EXPECT_EQ(r.rates[22], start);  // 340 ms into the hold
             EXPECT_EQ(r.rc.baseline_ms, 10);
         }},
        {"a growing queue is cut again at most once per rtt + 100 ms, never below 0.4 Mbit/s",
         {{150, 10, kHuge, kHuge, kHuge, 0, 1.05}}, 8,
         [&](const Outcome& r) {
             const auto c = cuts(r.rates);
             ASSERT_GE(c.size(), 10u);
             for (size_t i = 1; i < c.size(); ++i) EXPECT_GT((c[i] - c[i - 1]) * kEveryUs, 120'000u);
             EXPECT_EQ(r.rates.back(), zn::kRcMinRateBps);
             EXPECT_EQ(r.rc.not_ours, 0u);
         }},
        {"with a high threshold of 20 ms a 10 ms queue is left alone",
         {{100, 10, kHuge, kHuge, kHuge}}, 20,
         [&](const Outcome& r) { EXPECT_TRUE(cuts(r.rates).empty()); EXPECT_EQ(r.rates.back(), start); }},
        {"reports without a delay sample add nothing and move nothing",
         {{50, kNone, kHuge, kHuge, kHuge}}, 8,
         [&](const Outcome& r) { EXPECT_EQ(r.rc.ring_fill, 0u); EXPECT_EQ(r.rates.back(), start); }},
        {"the rate stops at 20 Mbit/s",
         {{1000, 0, kHuge, kHuge, kHuge}}, 8,
         [&](const Outcome& r) { EXPECT_EQ(r.rates.back(), zn::kRcMaxRateBps); }},
        {"an app-limited cut is undone when the sender kept up and the queue stayed",
         {{40, 10, 1e6, 1e6, 1e6}}, 8,
         [&](const Outcome& r) {
             EXPECT_EQ(cuts(r.rates), std::vector<size_t>{5});
             EXPECT_EQ(r.rc.not_ours, 1u);
             EXPECT_EQ(r.rates.back(), start);
         }},
        {"an app-limited hold ends when the sender fills its rate again, keeping the cut",
         {{8, 10, 1e6, 1e6, 1e6}, {20, 10, 3e6, 3e6, 3e6}}, 8,
         [&](const Outcome& r) {
             EXPECT_NEAR(r.rates[7], 0.85 * start, 1);
             EXPECT_EQ(r.rc.not_ours, 0u);
             EXPECT_FALSE(r.rc.hold.app_limited);  // the standing queue is now the sender's own
             EXPECT_LE(r.rates.back(), 0.85 * start);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.check(drive(c.seq, c.hi_ms));
    }
}

TEST(RateController, JitteryPathRaisesBothThresholds) {
    // Delays jumping between 0 and 8 ms: unstable, with a large second difference.
    RateController rc;
    zn::rc_reset(rc, 8, 4, false);
    uint64_t t = kStartUs;
    for (int i = 0; i < 400; ++i, t += kEveryUs) {
        zn::rc_report_observed(rc, (i % 2) ? 8'000 : 0, t, kHuge, kHuge, kHuge, 20'000);
    }
    EXPECT_NEAR(rc.extra_ms, 12, 0.5);
    EXPECT_NEAR(rc.high_ms, 20, 0.5);
    EXPECT_NEAR(rc.low_ms, 16, 0.5);
}

TEST(RateController, ThresholdsAndStepLogComeFromTheEnvironment) {
    setenv("ZENTRA_SQ_HI", "20", 1);
    setenv("ZENTRA_SQ_LO", "6.5", 1);
    setenv("ZENTRA_RC_LOG", "1", 1);
    RateController rc;
    zn::rc_reset_from_env(rc);
    unsetenv("ZENTRA_SQ_HI");
    unsetenv("ZENTRA_SQ_LO");
    unsetenv("ZENTRA_RC_LOG");
    EXPECT_EQ(rc.high_ms, 20);
    EXPECT_EQ(rc.low_ms, 6.5);
    EXPECT_TRUE(rc.log_steps);
    zn::rc_reset_from_env(rc);
    EXPECT_EQ(rc.high_ms, 8);
    EXPECT_EQ(rc.low_ms, 4);
    EXPECT_FALSE(rc.log_steps);
    EXPECT_EQ(rc.rate_bps, 4'000'000);
    EXPECT_EQ(rc.pacing_bps, 8'000'000);
}

}  // namespace
