#pragma once
// The host's delay-based rate controller: one step per used receive report. It keeps the
// viewer's standing queue between a low and a high threshold, cuts the rate by 15 % when a queue
// stands, and undoes a cut when the delay turns out not to come from its own traffic. Pure: the
// time comes in as a parameter.
#include <cstdint>

namespace zn {

constexpr double kRcStartRateBps = 4'000'000;
constexpr double kRcMinRateBps = 400'000;
constexpr double kRcMaxRateBps = 20'000'000;
constexpr uint32_t kNoDelaySample = 0xFFFFFFFFu;

struct RcSample {
    uint64_t t_us;
    uint32_t delay_us;
};

// What a decrease saved, to be restored when the delay was not ours.
struct RcHold {
    bool active;
    bool app_limited;  // the sender did not fill its rate when the cut came
    bool drained;
    bool grew;
    uint64_t start_us;
    double queue_at_cut_ms;  // I
    double saved_rate_bps;
    double saved_ceiling_bps;
    double saved_before_bps;
    uint64_t saved_decrease_us;
};

struct RateController {
    double rate_bps;
    double pacing_bps;  // set by the report service: twice the rate
    double ceiling_bps;  // 0 = none yet; decays by 1 % a second
    double before_decrease_bps;  // 0 = no decrease yet
    uint64_t ceiling_decay_us;
    uint64_t last_decrease_us;
    bool have_decrease;
    uint64_t prev_report_us;
    bool have_prev_report;
    double window_min_ms;  // m: the smallest queuing delay of the last window
    uint64_t window_us;    // 0 = no window yet
    double hi_ms;          // thresholds before the jitter allowance
    double lo_ms;
    double high_ms;  // E, with the jitter allowance
    double low_ms;   // G
    RcSample ring[16];
    uint32_t ring_pos;
    uint32_t ring_fill;
    RcHold hold;
    double baseline_ms;
    uint32_t prev_delay[2];  // [0] the last sample, [1] the one before
    uint32_t delay_fill;
    double stability;
    double jitter_us;
    double extra_ms;  // w
    uint64_t not_ours;  // cuts undone
    bool log_steps;
};

// Thresholds in ms (the environment's defaults are 8 and 4) and whether each step is logged.
void rc_reset(RateController& rc, double hi_ms, double lo_ms, bool log_steps);
// Reads ZENTRA_SQ_HI, ZENTRA_SQ_LO and ZENTRA_RC_LOG and resets.
void rc_reset_from_env(RateController& rc);

// One step. min_delay_us: the report's smallest queuing delay or kNoDelaySample; delivery and
// send rates in bit/s; viewer_rate_bps: bytes sent over the viewer's clock, or -1 when unknown;
// srtt_us: the smoothed round trip.
void rc_report_observed(RateController& rc, uint32_t min_delay_us, uint64_t now_us,
                        double delivery_bps, double send_bps, double viewer_rate_bps,
                        double srtt_us);

}  // namespace zn
