// Receive reports: the viewer's every 20 ms, and the host's use of them for loss, parity, the
// delivery sampler, the rate controller, the relay cap and the encoder's rate.
#include <algorithm>
#include <cmath>

#include "bytes.h"
#include "datagram.h"
#include "repair.h"
#include "media.h"

namespace zn {
namespace {

constexpr uint64_t kReportEveryUs = 20'000;
constexpr uint64_t kMeasureEveryUs = 1'000'000;
constexpr size_t kReportMinLen = 50;
constexpr uint64_t kMaxIntervalUs = 2'000'000;
constexpr double kMinRelayRateBps = 200'000;

// The viewer's own received rate and loss, once a second, for its statistics.
void measure_viewer(zn_ep* ep, uint64_t now) {
    LossRx& l = ep->st.loss;
    if (l.meas_us != 0 && now - l.meas_us < kMeasureEveryUs) return;
    const EngineStats& c = ep->st.counters;
    if (l.meas_us != 0) {
        const double secs = static_cast<double>(now - l.meas_us) / 1e6;
        const double rate = static_cast<double>(c.bytes_received - l.meas_bytes) * 8 / secs;
        l.rx_rate_bps = 0.5 * l.rx_rate_bps + 0.5 * rate;
        const uint64_t asks = l.asked_once - l.meas_asks;
        const uint64_t n = c.data_packets_received - l.meas_packets + asks;
        if (n >= 50) {
            const double ratio = static_cast<double>(asks) / static_cast<double>(n);
            l.loss_ratio = l.have_loss_ratio ? 0.7 * l.loss_ratio + 0.3 * ratio : ratio;
            l.have_loss_ratio = true;
        } else if (n == 0) {
            l.loss_ratio *= 0.7;
        }
    }
    l.meas_us = now;
    l.meas_bytes = c.bytes_received;
    l.meas_packets = c.data_packets_received;
    l.meas_asks = l.asked_once;
}

void send_report(zn_ep* ep, uint64_t now) {
    LossRx& l = ep->st.loss;
    const EngineStats& c = ep->st.counters;
    const uint64_t interval = l.last_report_us != 0 ? now - l.last_report_us : kReportEveryUs;
    uint8_t b[kReportLen];
    put_u32(b, ++l.report_no);
    put_u48(b + 4, l.highest);
    put_u32(b + 10, static_cast<uint32_t>(c.data_packets_received));
    put_u32(b + 14, static_cast<uint32_t>(c.bytes_received));
    put_u32(b + 18, static_cast<uint32_t>(c.packets_lost));
    put_u32(b + 22, l.qd_count ? static_cast<uint32_t>(l.qd_sum_us / l.qd_count) : 0);
    put_u32(b + 26, l.qd_max_us);
    put_u32(b + 30, static_cast<uint32_t>(std::min<uint64_t>(interval, UINT32_MAX)));
    put_u32(b + 34, ep->vrx.last_shown);
    put_u32(b + 38, static_cast<uint32_t>(ep->st.rtt.srtt_us));
    put_u32(b + 42, static_cast<uint32_t>(l.asked_once));
    put_u32(b + 46, l.repaired_in_interval ? static_cast<uint32_t>(l.repair_us) : 0);
    put_u32(b + 50, static_cast<uint32_t>(now));
    put_u32(b + 54, l.qd_count ? l.qd_min_us : kNoDelaySample);
    queue_frame(ep, kQControl, kFrameReport, b, sizeof b, false, 0);
}

void clear_interval(LossRx& l) {
    l.mean_qd_ms = l.qd_count ? l.qd_sum_us / l.qd_count / 1000.0 : 0;
    l.qd_sum_us = 0;
    l.qd_max_us = 0;
    l.qd_min_us = UINT32_MAX;
    l.qd_count = 0;
}

struct Report {
    uint32_t number;
    uint64_t highest;
    uint32_t bytes;
    uint32_t mean_delay_us;
    uint32_t interval_us;
    uint32_t asked;
    uint32_t repair_us;
    bool has_clock;
    uint32_t clock;
    uint32_t min_delay_us;
};

Report read_report(const uint8_t* b, size_t len) {
    Report r{};
    r.number = get_u32(b);
    r.highest = get_u48(b + 4);
    r.bytes = get_u32(b + 14);
    r.mean_delay_us = get_u32(b + 22);
    r.interval_us = get_u32(b + 30);
    r.asked = get_u32(b + 42);
    r.repair_us = get_u32(b + 46);
    r.has_clock = len >= kReportLen;
    r.clock = r.has_clock ? get_u32(b + 50) : 0;
    r.min_delay_us = r.has_clock ? get_u32(b + 54) : kNoDelaySample;
    return r;
}

void update_loss(zn_ep* ep, const Report& r) {
    ReportState& s = ep->st.rep;
    const uint64_t sent = ep->st.counters.data_packets_sent;
    if (sent - s.loss_sent_at < 100) return;
    const double asked = r.asked >= s.loss_asked_at ? r.asked - s.loss_asked_at : 0;
    const double ratio = std::min(1.0, asked / static_cast<double>(sent - s.loss_sent_at));
    s.loss = s.have_loss ? 0.8 * s.loss + 0.2 * ratio : ratio;
    s.have_loss = true;
    s.loss_sent_at = sent;
    s.loss_asked_at = r.asked;
}

void update_parity(zn_ep* ep, uint64_t now) {
    ReportState& s = ep->st.rep;
    double& parity = ep->st.parity;
    if (ep->env_parity > 0) {
        parity = ep->env_parity;
    } else if (s.loss > 0.002 && s.repair_us > 20'000) {
        parity = s.loss > 0.04 ? 0.5 : 0.25;
        s.parity_on_us = now;
    } else if (parity > 0 && now - s.parity_on_us > 5'000'000) {
        parity = 0;
    }
}

double ewma(double old, double sample, bool have) { return have ? 0.8 * old + 0.2 * sample : sample; }

// Rates from the sent-packet log between two reports; false when the sampler had to restart.
bool sample_delivery(zn_ep* ep, const Report& r, const SentLogEntry& now_entry) {
    ReportState& s = ep->st.rep;
    const SentLogEntry& prev = ep->ring.sent_log[s.s_pn % kRingSlots];
    bool ok = s.sampler_valid && prev.valid && prev.pn == s.s_pn && r.highest > s.s_pn &&
              now_entry.sent_us > s.s_sent_us;
    if (ok) {
        const uint64_t host_int = now_entry.sent_us - s.s_sent_us;
        const uint32_t viewer_int = r.clock - s.s_clock;
        ok = now_entry.total_bytes >= s.s_total && r.bytes >= s.s_bytes &&
             host_int <= kMaxIntervalUs && viewer_int <= kMaxIntervalUs && viewer_int != 0;
        if (ok) {
            const double sent = static_cast<double>(now_entry.total_bytes - s.s_total) * 8e6;
            const double got = static_cast<double>(r.bytes - s.s_bytes) * 8e6;
            s.s_delivery_bps = ewma(s.s_delivery_bps, got / viewer_int, s.s_have_rates);
            s.s_send_bps = ewma(s.s_send_bps, sent / static_cast<double>(host_int), s.s_have_rates);
            s.s_viewer_bps = ewma(s.s_viewer_bps, sent / viewer_int, s.s_have_rates);
            s.s_have_rates = true;
        }
    }
    s.sampler_valid = true;
    s.s_pn = r.highest;
    s.s_sent_us = now_entry.sent_us;
    s.s_total = now_entry.total_bytes;
    s.s_bytes = r.bytes;
    s.s_clock = r.clock;
    return ok;
}

void apply_relay_cap_and_pass(zn_ep* ep, double before) {
    RateController& rc = ep->st.rc;
    const zn_peer& p = ep->sess;
    if (p.via_relay && p.relay.present && p.relay.rate_cap_bps != 0) {
        const double cap = (0.8 * p.relay.rate_cap_bps - 150'000) / (1 + ep->st.parity);
        rc.rate_bps = std::min(rc.rate_bps, std::max(kMinRelayRateBps, cap));
    }
    rc.pacing_bps = 2 * rc.rate_bps;
    ReportState& s = ep->st.rep;
    const bool changed = std::fabs(rc.rate_bps - before) > 0.001 * before &&
                         std::fabs(rc.rate_bps - s.passed_bps) > 0.07 * s.passed_bps;
    if (s.have_passed && !changed) return;
    s.have_passed = true;
    s.passed_bps = rc.rate_bps;
    if (ep->cfg.on_rate) ep->cfg.on_rate(ep->cfg.user, static_cast<uint32_t>(rc.rate_bps));
}

void use_interval(zn_ep* ep, const Report& r, uint64_t interval, uint64_t now) {
    ReportState& s = ep->st.rep;
    const double got = static_cast<double>(r.bytes - s.prev_bytes) * 8e6 / static_cast<double>(interval);
    s.delivery_bps = ewma(s.delivery_bps, got, s.have_delivery);
    s.have_delivery = true;
    s.queue_delay_ms = r.mean_delay_us / 1000.0;

    double delivery = s.delivery_bps, send = ep->st.pace.send_rate_bps, viewer = -1;
    bool run = true;
    if (r.has_clock) {
        const SentLogEntry& e = ep->ring.sent_log[r.highest % kRingSlots];
        if (!e.valid || e.pn != r.highest) {
            s.sampler_valid = false;
            run = false;
        } else if (sample_delivery(ep, r, e) || s.s_have_rates) {
            delivery = s.s_delivery_bps;
            send = s.s_send_bps;
            viewer = s.s_viewer_bps;
        }
    }
    const double before = ep->st.rc.rate_bps;
    if (run) {
        rc_report_observed(ep->st.rc, r.min_delay_us, now, delivery, send, viewer,
                           ep->st.rtt.srtt_us);
    }
    apply_relay_cap_and_pass(ep, before);
}

}  // namespace

void report_timer(zn_ep* ep, uint64_t now) {
    LossRx& l = ep->st.loss;
    if (l.last_report_us != 0 && now - l.last_report_us < kReportEveryUs) return;
    send_report(ep, now);
    l.last_report_us = now;
    l.max_repair_us = 0;
    l.repaired_in_interval = false;
    l.late_max_us *= 0.995;
    measure_viewer(ep, now);
    clear_interval(l);
}

void on_report_frame(zn_ep* ep, const uint8_t* body, size_t len, uint64_t now) {
    if (!ep->is_host() || len < kReportMinLen) return;
    const Report r = read_report(body, len);
    ReportState& s = ep->st.rep;
    if (r.number <= s.last_no) return;
    s.last_no = r.number;
    update_loss(ep, r);
    if (r.repair_us != 0) s.repair_us = r.repair_us;
    update_parity(ep, now);
    const uint64_t interval = r.has_clock && s.prev_has_clock ? r.clock - s.prev_clock : r.interval_us;
    if (s.have_prev && interval >= 1 && interval <= kMaxIntervalUs) use_interval(ep, r, interval, now);
    s.have_prev = true;
    s.prev_bytes = r.bytes;
    s.prev_interval_us = r.interval_us;
    s.prev_clock = r.clock;
    s.prev_has_clock = r.has_clock;
}

}  // namespace zn
