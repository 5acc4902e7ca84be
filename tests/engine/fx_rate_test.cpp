// The file-transfer rate controller: one table row per sequence of feedback reports.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "fx_rate.h"

namespace {

using zn::fx::kDelayUnknown;
using zn::fx::RateControl;

constexpr uint64_t kT0 = 10'000'000;
constexpr bool W = true;    // data waiting
constexpr bool I = false;   // idle

struct Report {
    uint64_t at;  // µs after kT0
    uint32_t delay;
    uint32_t rate;
    uint32_t loss;
    bool waiting;
};

struct Case {
    const char* name;
    std::vector<Report> reports;
    double want_rate;
    uint32_t want_passes = 0;
    uint64_t rtt = 20'000;
};

RateControl drive(const std::vector<Report>& reports, uint64_t rtt) {
    RateControl rc;
    zn::fx::rate_reset(rc);
    for (const Report& r : reports) {
        zn::fx::rate_next(rc, r.delay, r.rate, r.loss, r.waiting, kT0 + r.at, rtt);
    }
    return rc;
}

void run(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RateControl rc = drive(c.reports, c.rtt);
        EXPECT_NEAR(rc.rate, c.want_rate, 1e-3);
        EXPECT_EQ(rc.probe_passes, c.want_passes);
    }
}

TEST(FxRate, ResetStartsAtFourMegabit) {
    RateControl rc;
    rc.jitter = 5;
    rc.last_decrease = 7;
    zn::fx::rate_reset(rc);
    EXPECT_EQ(rc.rate, 4'000'000);
    EXPECT_EQ(rc.jitter, 0);
    EXPECT_EQ(rc.last_decrease, 0u);
}

TEST(FxRate, Increase) {
    run({
        {"half a step per report before any cut",
         {{0, 0, 0, 0, W}, {50'000, 2'000, 0, 0, W}}, 9'000'000},
        {"headroom scales the step", {{0, 3'500, 0, 0, W}}, 5'000'000},
        {"loss at exactly 15 % still grows", {{0, 0, 0, 150'000, W}}, 6'000'000},
        {"nothing waiting: low delay changes nothing", {{0, 0, 0, 0, I}}, 4'000'000},
        {"unknown delay changes nothing", {{0, kDelayUnknown, 1, 100'000, W}}, 4'000'000},
        // A cut that stuck (the delay fell) leaves 0.12, then 0.03 near the congestion rate it
        // recorded (4 Mbit/s; 3.808 Mbit/s is above 0.9 of it), and 0.12 again 10 s later.
        {"0.12 after a cut, below 0.9 of the congestion rate",
         {{0, 8'000, 0, 0, W}, {400'000, 1'000, 0, 0, W}}, 3'400'000 * 1.12},
        {"0.03 near the last congestion rate",
         {{0, 8'000, 0, 0, W}, {400'000, 1'000, 0, 0, W}, {450'000, 1'000, 0, 0, W}},
         3'808'000 * 1.03},
        {"0.12 once the congestion is 10 s old",
         {{0, 8'000, 0, 0, W}, {400'000, 1'000, 0, 0, W}, {450'000, 1'000, 0, 0, W},
          {10'400'001, 1'000, 0, 0, W}},
         3'922'240 * 1.12},
        // Rose probe, two cuts, no congestion rate: 2.89 Mbit/s grows by 0.12 x (500 / 3000).
        {"partial headroom after cuts",
         {{0, 8'000, 0, 0, W}, {100'000, 13'000, 0, 0, W}, {400'000, 4'500, 0, 0, W}},
         2'890'000 * 1.02},
    });
}

TEST(FxRate, SlowRatesGrowAtLeastHalfASteps) {
    // Eight loss cuts 100 ms apart bring the rate to the floor; at 4.7 ms of delay h would be
    // 0.1. The last report comes after the congestion memory (10 s), so the step is 0.12.
    std::vector<Report> r;
    for (uint64_t i = 0; i < 8; ++i) r.push_back({i * 100'000, 0, 1, 500'000, W});
    r.push_back({10'800'000, 4'700, 0, 0, W});
    run({{"h raised to 0.5 below 1,024,000 bit/s", r, 256'000 * 1.06}});
}

TEST(FxRate, Decrease) {
    run({
        {"delay above 5 ms cuts 15 %", {{0, 8'000, 0, 0, I}}, 3'400'000},
        {"5 ms is not yet a cut", {{0, 5'000, 0, 0, I}}, 4'000'000},
        {"cut towards the receive rate", {{0, 8'000, 3'000'000, 0, W}}, 2'550'000},
        {"a cut takes at most half", {{0, 8'000, 1'000'000, 0, W}}, 1'700'000},
        {"loss above 15 % cuts without delay", {{0, kDelayUnknown, 0, 150'001, W}}, 3'400'000},
        {"cuts keep rtt + 50 ms apart",
         {{0, 8'000, 0, 0, W}, {60'000, 8'000, 0, 200'000, W}}, 3'400'000},
        {"the next cut after rtt + 50 ms",
         {{0, 8'000, 0, 0, W}, {60'000, 8'000, 0, 200'000, W}, {80'000, 8'000, 0, 200'000, W}},
         2'890'000},
        {"a running probe that saw nothing yet blocks further cuts",
         {{0, 8'000, 0, 0, W}, {100'000, 8'000, 0, 0, W}}, 3'400'000},
        {"a rising delay cuts again during the probe",
         {{0, 8'000, 0, 0, W}, {100'000, 13'000, 0, 0, W}}, 2'890'000},
    });
}

TEST(FxRate, Probe) {
    run({
        // The queue stays at 8 ms: the cut was needless, and the base delay absorbs the 8 ms.
        {"undone when the delay does not respond",
         {{0, 8'000, 0, 0, W}, {100'000, 8'000, 0, 0, W}, {320'001, 8'000, 0, 0, W}},
         4'000'000, 1},
        {"undoing the first cut restores the half step",
         {{0, 8'000, 0, 0, W}, {320'001, 8'000, 0, 0, W}, {370'000, 8'000, 0, 0, W}},
         6'000'000, 1},
        {"the probe lasts rtt + 300 ms",
         {{0, 8'000, 0, 0, W}, {320'000, 8'000, 0, 0, W}}, 3'400'000, 0},
        {"a long rtt lengthens the probe",
         {{0, 8'000, 0, 0, W}, {330'000, 8'000, 0, 0, W}}, 3'400'000, 0, 200'000},
        {"an unknown delay does not end the probe",
         {{0, 8'000, 0, 0, W}, {400'000, kDelayUnknown, 0, 0, W}}, 3'400'000, 0},
        {"kept when the delay fell",
         {{0, 8'000, 0, 0, W}, {100'000, 1'500, 0, 0, I}, {400'000, 8'000, 0, 0, I}},
         3'400'000 * 0.85, 0},
        {"loss above 15 % ends the probe",
         {{0, 8'000, 0, 0, W}, {100'000, 8'000, 0, 200'000, W}, {400'000, 8'000, 0, 0, W}},
         2'890'000 * 0.85, 0},
        // A cut that stuck, then a needless one: undoing it returns to the cut that stuck, whose
        // congestion rate (4 Mbit/s, 0.5 s ago) makes the next step 0.03, not 0.5.
        {"undoing a later cut keeps the earlier one",
         {{0, 8'000, 0, 0, W}, {400'000, 1'000, 0, 0, W}, {500'000, 8'000, 0, 0, W},
          {850'000, 8'000, 0, 0, W}, {900'000, 8'000, 0, 0, W}},
         3'808'000 * 1.03, 1},
    });
}

TEST(FxRate, StaysWithinBounds) {
    std::vector<Report> up, down;
    for (uint64_t i = 0; i < 20; ++i) up.push_back({i * 50'000, 0, 0, 0, W});
    for (uint64_t i = 0; i < 12; ++i) down.push_back({i * 100'000, 20'000, 1, 900'000, W});
    run({{"ceiling", up, 200'000'000}, {"floor", down, 256'000}});

    std::mt19937 gen(7);
    RateControl rc;
    zn::fx::rate_reset(rc);
    uint64_t now = kT0;
    for (int i = 0; i < 20'000; ++i) {
        now += gen() % 200'000;
        const uint32_t delay = gen() % 8 == 0 ? kDelayUnknown : gen() % 20'000;
        zn::fx::rate_next(rc, delay, gen() % 50'000'000, gen() % 400'000, gen() % 2, now,
                          gen() % 300'000);
        ASSERT_GE(rc.rate, zn::fx::kRateMinBps) << i;
        ASSERT_LE(rc.rate, zn::fx::kRateMaxBps) << i;
    }
}

}  // namespace
