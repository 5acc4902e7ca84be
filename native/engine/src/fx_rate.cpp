/*
 * Turns each feedback report into the next sending rate. rate_next lets step choose between a cut,
 * growth or no change, then clamps the result. The delay above base_delay is the queue q that
 * drives the choice. A cut made for delay can start a probe, which later reports judge: if the
 * queue does not answer, the cut is undone. All of this lives in RateControl, so rate_reset must
 * come first and reports must go in by time.
 */
#include "fx_rate.h"

#include <algorithm>
#include <cmath>

#include "time_units.h"

namespace zn::fx {
namespace {

constexpr uint32_t kLossCut = 150'000;      // ppm
constexpr double kDelayCut = 5'000;         // µs of queueing that call for a cut
constexpr double kDelayLow = 2'000;         // µs counted as an empty queue
constexpr uint64_t kProbeSpanUs = 300'000;  // on top of the rtt
constexpr uint64_t kCutSpacingUs = 50'000;  // on top of the rtt
constexpr uint64_t kCongestionMemoryUs = 10'000'000;

// A path whose delay wobbles needs a wider margin before a probe reads a change into it.
void note_jitter(RateControl& rc, double d) {
    if (rc.samples == 0) {
        rc.last_sample = d;
        rc.samples = 1;
        return;
    }
    if (d == rc.last_sample) return;
    if (rc.samples == 2) {
        // A steady climb such as 1,000, 2,000, 3,000 gives 0 here, so only changes of slope count
        // as jitter.
        const double second = std::fabs(d - 2 * rc.last_sample + rc.prev_sample) / std::sqrt(3.0);
        rc.jitter += (second - rc.jitter) / 32;
    }
    rc.prev_sample = rc.last_sample;
    rc.last_sample = d;
    rc.samples = 2;
}

// Watches the running probe; returns true when it ended by undoing its cut, which ends the step.
bool watch_probe(RateControl& rc, double q, uint64_t now, uint64_t rtt) {
    if (q <= kDelayLow || q < rc.probe_delay - rc.probe_threshold) rc.probe_fell = 1;
    if (q > rc.probe_delay + rc.probe_threshold) rc.probe_rose = 1;
    if (since(now, rc.probe_start) <= rtt + kProbeSpanUs) return false;
    rc.probe_running = 0;
    if (rc.probe_fell) {
        rc.congestion_rate = rc.probe_candidate;
        rc.congestion_time = now;
        return false;
    }
    if (rc.probe_rose) return false;
    // The queue did not answer the cut: it was not ours.
    rc.rate = std::max(rc.probe_rate_before, rc.rate);
    rc.last_decrease = rc.probe_saved_decrease;
    // The present delay becomes the new zero; otherwise the same standing delay would call for
    // another cut at the next report.
    rc.base_delay = rc.last_delay;
    ++rc.probe_passes;
    return true;
}

void increase(RateControl& rc, double q, uint64_t now) {
    // Full growth up to 2 ms, none at 5 ms: q 3,500 gives 0.5, so a step of 0.12 raises the rate
    // by 6 %.
    double h = q <= kDelayLow ? 1.0 : (kDelayCut - q) / (kDelayCut - kDelayLow);
    if (rc.rate < 1'024'000) h = std::max(h, 0.5);
    double step = 0.12;
    if (rc.last_decrease == 0) {
        step = 0.5;
    } else if (rc.congestion_rate > 0 && rc.rate > 0.9 * rc.congestion_rate &&
               since(now, rc.congestion_time) < kCongestionMemoryUs) {
        step = 0.03;
    }
    rc.rate *= 1 + step * h;
}

void decrease(RateControl& rc, double q, uint32_t reported, uint32_t loss, uint64_t now,
              uint64_t rtt) {
    if (rc.last_decrease != 0 && since(now, rc.last_decrease) <= rtt + kCutSpacingUs) return;
    // Stays between half the rate and the rate: at 10 Mbit/s a reported 8 gives 8 and a new rate
    // of 6.8, a reported 3 gives 5 and 4.25.
    const double candidate =
        std::max(0.5 * rc.rate, reported == 0 ? rc.rate : std::min<double>(reported, rc.rate));
    if (loss > kLossCut) {
        rc.probe_running = 0;
        rc.congestion_rate = candidate;
        rc.congestion_time = now;
    } else if (!rc.probe_running) {
        rc.probe_running = 1;
        rc.probe_fell = 0;
        rc.probe_rose = 0;
        rc.probe_start = now;
        rc.probe_delay = q;
        // With q 8,000 and jitter 1,000 the threshold is 4,000: below 4,000 counts as fallen,
        // above 12,000 as risen.
        rc.probe_threshold = std::max({2 * rc.jitter, kDelayLow, 0.5 * q});
        rc.probe_candidate = candidate;
        rc.probe_rate_before = rc.rate;
        rc.probe_saved_decrease = rc.last_decrease;
    } else if (rc.probe_fell) {
        rc.congestion_rate = candidate;
        rc.congestion_time = now;
    }
    rc.rate = 0.85 * candidate;
    rc.last_decrease = now;
}

void step(RateControl& rc, uint32_t delay, uint32_t rate, uint32_t loss, bool waiting, uint64_t now,
          uint64_t rtt) {
    double q = -1;
    if (delay != kDelayUnknown) {
        const double d = delay;
        note_jitter(rc, d);
        rc.base_delay = std::min(rc.base_delay, d);
        rc.last_delay = d;
        q = d - rc.base_delay;
    }
    if (loss > kLossCut) {
        // Needed here as well because decrease may return early for spacing, and the probe must
        // not undo its cut once loss is this high.
        rc.probe_running = 0;
        decrease(rc, q, rate, loss, now, rtt);
        return;
    }
    if (rc.probe_running && q >= 0 && watch_probe(rc, q, now, rtt)) return;
    // An undecided probe holds back further delay cuts, so that its verdict concerns one cut.
    if (q > kDelayCut && (!rc.probe_running || rc.probe_fell || rc.probe_rose)) {
        decrease(rc, q, rate, loss, now, rtt);
    } else if (q >= 0 && q <= kDelayCut && waiting) {
        increase(rc, q, now);
    }
}

}  // namespace

void rate_reset(RateControl& rc) {
    rc = RateControl{};
    rc.rate = kRateStartBps;
}

void rate_next(RateControl& rc, uint32_t delay, uint32_t rate, uint32_t loss, bool waiting,
               uint64_t now, uint64_t rtt) {
    step(rc, delay, rate, loss, waiting, now, rtt);
    rc.rate = std::clamp(rc.rate, kRateMinBps, kRateMaxBps);
}

}  // namespace zn::fx
