#include "rate_control.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "zn/zn.h"

namespace zn {
namespace {

constexpr uint64_t kWindowUs = 200'000;
constexpr uint64_t kWindowSpanUs = 100'000;
constexpr uint64_t kFirstStepUs = 20'000;
constexpr double kCut = 0.85;
constexpr double kAppLimited = 0.6;

double env_ms(const char* name, double fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && v[0] != '\0' ? std::atof(v) : fallback;
}

void push_sample(RateController& rc, uint64_t now, uint32_t delay_us) {
    rc.ring[rc.ring_pos] = RcSample{now, delay_us};
    rc.ring_pos = (rc.ring_pos + 1) % 16;
    if (rc.ring_fill < 16) ++rc.ring_fill;
}

// The smallest delay of the last 200 ms, once at least 100 ms of samples make it trustworthy.
void update_window(RateController& rc, uint64_t now) {
    uint32_t n = 0, min_delay = UINT32_MAX;
    uint64_t oldest = UINT64_MAX, newest = 0;
    for (uint32_t i = 0; i < rc.ring_fill; ++i) {
        const RcSample& s = rc.ring[i];
        if (s.t_us > now || now - s.t_us > kWindowUs) continue;
        ++n;
        min_delay = std::min(min_delay, s.delay_us);
        oldest = std::min(oldest, s.t_us);
        newest = std::max(newest, s.t_us);
    }
    if (n < 3 || now - oldest < kWindowSpanUs) return;
    rc.window_min_ms = min_delay / 1000.0;
    rc.window_us = newest - oldest >= kWindowSpanUs ? newest : 0;
}

// A jittery path gets higher thresholds, so that its noise is not taken for a queue.
void update_jitter(RateController& rc, uint32_t a) {
    if (rc.delay_fill >= 1) {
        const double step = std::fabs(static_cast<double>(a) - rc.prev_delay[0]);
        rc.stability += ((step < 500 ? 1.0 : 0.0) - rc.stability) / 50;
    }
    if (rc.delay_fill >= 2) {
        const double second = std::fabs(static_cast<double>(a) - 2.0 * rc.prev_delay[0] +
                                        rc.prev_delay[1]) / std::sqrt(3.0);
        rc.jitter_us += (second - rc.jitter_us) / 32;
    }
    rc.prev_delay[1] = rc.prev_delay[0];
    rc.prev_delay[0] = a;
    if (rc.delay_fill < 2) ++rc.delay_fill;
    const double unstable = std::clamp((0.25 - rc.stability) / 0.1, 0.0, 1.0);
    rc.extra_ms = std::clamp(unstable * (rc.jitter_us / 1000 - 2.5) * 3, 0.0, 12.0);
}

double margin_ms(double i) { return std::max(0.25 * i, 2.0); }

void undo_cut(RateController& rc, double u) {
    const RcHold& h = rc.hold;
    rc.rate_bps = std::max(rc.rate_bps, h.saved_rate_bps);
    rc.ceiling_bps = std::max(rc.ceiling_bps, h.saved_ceiling_bps);
    rc.before_decrease_bps = h.saved_before_bps;
    rc.last_decrease_us = h.saved_decrease_us;
    rc.have_decrease = h.saved_decrease_us != 0;
    rc.baseline_ms = u;
    rc.hold = RcHold{};
    ++rc.not_ours;
    if (rc.log_steps) {
        zn_log("rc", "a delay of %.1f ms that is not ours: back to %.0f kbit/s", u,
               rc.rate_bps / 1000);
    }
}

// Returns true when the cut was undone (nothing else happens in that step).
bool run_hold(RateController& rc, double u, double q, uint64_t now, double c, double d, double e,
              double hold_us) {
    RcHold& h = rc.hold;
    if (!h.active) return false;
    const double i = h.queue_at_cut_ms;
    const double age = static_cast<double>(now - h.start_us);
    if (h.app_limited) {
        if (d >= kAppLimited * rc.rate_bps) {
            h.active = false;
            rc.ceiling_bps = std::min(rc.ceiling_bps, c);
            return false;
        }
        const bool sender_kept_up = e >= 0 ? e >= 0.999 * d : c >= d;
        if (d >= 0 && age > hold_us && sender_kept_up && q <= i + margin_ms(i)) {
            undo_cut(rc, u);
            return true;
        }
        return false;
    }
    if (q < rc.low_ms || q < i - margin_ms(i)) h.drained = true;
    if (q > i + margin_ms(i)) h.grew = true;
    if (age > hold_us + 200'000) {
        if (!h.drained && !h.grew) {
            undo_cut(rc, u);
            return true;
        }
        h.active = false;
    }
    return false;
}

bool may_cut(const RateController& rc, uint64_t now, double hold_us) {
    if (rc.have_decrease && static_cast<double>(now - rc.last_decrease_us) <= hold_us) return false;
    const RcHold& h = rc.hold;
    if (!h.active) return true;
    return (h.app_limited && static_cast<double>(now - h.start_us) > hold_us) || h.drained || h.grew;
}

void cut(RateController& rc, double q, uint64_t now, double c, double d) {
    RcHold& h = rc.hold;
    if (!h.active) {
        h = RcHold{};
        h.active = true;
        h.saved_rate_bps = rc.rate_bps;
        h.saved_ceiling_bps = rc.ceiling_bps;
        h.saved_before_bps = rc.before_decrease_bps;
        h.saved_decrease_us = rc.have_decrease ? rc.last_decrease_us : 0;
        h.app_limited = d < 0 || d < kAppLimited * rc.rate_bps;
        h.queue_at_cut_ms = q;
        h.start_us = now;
    }
    double base;
    if (h.app_limited) {
        base = rc.rate_bps;
        h.queue_at_cut_ms = q;
        h.start_us = now;
    } else {
        base = std::min(rc.rate_bps, c);
        rc.ceiling_bps = std::min(rc.ceiling_bps, c);
    }
    rc.before_decrease_bps = base;
    rc.rate_bps = kCut * base;
    rc.last_decrease_us = now;
    rc.have_decrease = true;
    if (rc.log_steps) {
        zn_log("rc", "standing queue %.1f ms (over %.1f, threshold %.1f) -> %.0f kbit/s", q,
               rc.baseline_ms, rc.high_ms, rc.rate_bps / 1000);
    }
}

void grow(RateController& rc, uint64_t now, uint64_t step_us, double d) {
    const double m = static_cast<double>(std::min<uint64_t>(step_us, kWindowUs)) / 1000.0;
    if (rc.rate_bps < 0.9 * rc.ceiling_bps) {
        rc.rate_bps = std::min(rc.rate_bps * (1 + 0.25 * m / 100), rc.ceiling_bps);
    } else if (d > kAppLimited * rc.rate_bps) {
        // Near the rate of the last cut, probe gently: the queue came from there.
        const bool near_cut = rc.before_decrease_bps > 0 && rc.rate_bps > 0.9 * rc.before_decrease_bps &&
                              rc.have_decrease && now - rc.last_decrease_us <= 10'000'000;
        const double k = near_cut ? 0.01 : 0.06;
        rc.rate_bps *= 1 + k * m / 50;
    }
}

}  // namespace

void rc_reset(RateController& rc, double hi_ms, double lo_ms, bool log_steps) {
    rc = RateController{};
    rc.rate_bps = kRcStartRateBps;
    rc.pacing_bps = 2 * kRcStartRateBps;
    rc.hi_ms = rc.high_ms = hi_ms;
    rc.lo_ms = rc.low_ms = lo_ms;
    rc.log_steps = log_steps;
}

void rc_reset_from_env(RateController& rc) {
    rc_reset(rc, env_ms("ZENTRA_SQ_HI", 8), env_ms("ZENTRA_SQ_LO", 4),
             std::getenv("ZENTRA_RC_LOG") != nullptr);
}

void rc_report_observed(RateController& rc, uint32_t a, uint64_t now, double c, double d,
                        double e, double f) {
    if (a != kNoDelaySample) push_sample(rc, now, a);
    update_window(rc, now);
    const uint64_t step_us = rc.have_prev_report && now > rc.prev_report_us
                                 ? now - rc.prev_report_us
                                 : kFirstStepUs;
    rc.prev_report_us = now;
    rc.have_prev_report = true;
    if (rc.window_us == 0 || now < rc.window_us || now - rc.window_us > kWindowUs) return;

    const double u = rc.window_min_ms;
    rc.baseline_ms = std::min(rc.baseline_ms, u);
    if (a != kNoDelaySample) update_jitter(rc, a);
    rc.high_ms = rc.hi_ms + rc.extra_ms;
    rc.low_ms = rc.lo_ms + rc.extra_ms;

    if (rc.ceiling_decay_us != 0 && now > rc.ceiling_decay_us) {
        rc.ceiling_bps *= std::pow(0.99, static_cast<double>(now - rc.ceiling_decay_us) / 1e6);
    }
    rc.ceiling_decay_us = now;
    const double q = u - rc.baseline_ms;
    if (q < rc.low_ms && c > rc.ceiling_bps) rc.ceiling_bps = c;

    const double hold_us = f + 100'000;
    if (run_hold(rc, u, q, now, c, d, e, hold_us)) return;
    if (q > rc.high_ms && may_cut(rc, now, hold_us)) {
        cut(rc, q, now, c, d);
    } else if (q < rc.low_ms) {
        grow(rc, now, step_us, d);
    }
    rc.rate_bps = std::clamp(rc.rate_bps, kRcMinRateBps, kRcMaxRateBps);
}

}  // namespace zn
