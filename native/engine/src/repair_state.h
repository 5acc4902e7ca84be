#pragma once
// Per-session state of loss repair and receive reports (viewer), of the report service (host)
// and of the host's video sending. Plain data: a session reset assigns it fresh.
#include <cstdint>

namespace zn {

constexpr uint32_t kMaxMissing = 1024;

struct MissingEntry {
    uint64_t pn;
    uint64_t detected_us;
    uint64_t next_nack_us;
    uint64_t first_nack_us;
    uint16_t nacks;
};

// Viewer: what went missing, how repairs went, and the one-way delay behind the reports.
struct LossRx {
    MissingEntry missing[kMaxMissing];
    uint32_t n_missing;
    uint64_t highest;
    bool have_highest;
    uint32_t last_send_time;  // sender's clock, low 32 bits, of the packet last received
    // repair figures
    double max_repair_us;  // within the current report interval
    double repair_us;      // smoothed
    bool have_repair;
    double first_nack_repair_us;  // smoothed, packets repaired after exactly one NACK
    bool have_first_nack_repair;
    double late_max_us;  // largest late arrival without a NACK
    uint64_t last_tail_ask_us;
    bool repaired_in_interval;
    uint64_t asked_once;  // packets asked for at least once, in total
    // one-way delay: per-second minima of (receive time - send time)
    int32_t delay_min[10];
    uint64_t delay_slot_start_us;
    uint32_t delay_pos;
    uint32_t delay_fill;
    double qd_sum_us;
    uint32_t qd_max_us;
    uint32_t qd_min_us;  // UINT32_MAX without samples
    uint32_t qd_count;
    uint64_t last_data_us;  // previous data packet's arrival
    uint64_t resumed_us;    // the link last resumed after a silence (0 = never)
    uint32_t last_qd_us;    // the queuing delay of the packet last received
    // reports
    uint32_t report_no;
    uint64_t last_report_us;
    // the viewer's own figures for its statistics, measured every second
    uint64_t meas_us;
    uint64_t meas_bytes;
    uint64_t meas_packets;
    uint64_t meas_asks;
    double rx_rate_bps;
    double loss_ratio;
    bool have_loss_ratio;
    double mean_qd_ms;
};

// Host: what the viewer's reports said and the delivery sampler built from them.
struct ReportState {
    uint32_t last_no;
    bool have_prev;
    uint32_t prev_bytes;
    uint32_t prev_interval_us;
    uint32_t prev_clock;
    bool prev_has_clock;
    double delivery_bps;  // from the viewer's byte counts
    bool have_delivery;
    double queue_delay_ms;
    // delivery sampler over the sent-packet log
    bool sampler_valid;
    uint64_t s_pn;
    uint64_t s_sent_us;
    uint64_t s_total;
    uint32_t s_bytes;
    uint32_t s_clock;
    double s_delivery_bps;
    double s_send_bps;
    double s_viewer_bps;
    bool s_have_rates;
    // loss, repair and parity
    double loss;
    bool have_loss;
    uint64_t loss_sent_at;
    uint64_t loss_asked_at;
    double repair_us;
    uint64_t parity_on_us;
    double passed_bps;  // last rate handed to on_rate
    bool have_passed;
};

// Host: the answer state of key-frame asks.
struct VideoTxState {
    bool ask_seen;
    uint32_t ask_from;
    uint64_t ask_us;
    uint32_t answer_id;  // 0 until a frame at or above ask_from was queued after the ask
};

}  // namespace zn
