// The viewer's side of loss repair: what went missing, what came late, and the one-way delay
// of every data packet.
#include <algorithm>
#include <cstdint>

#include "repair.h"

namespace zn {
namespace {

constexpr uint64_t kLongPauseUs = 250'000;
constexpr uint64_t kMaxGapEntries = 512;
constexpr uint64_t kDelaySlotUs = 1'000'000;
constexpr uint64_t kStallGapUs = 20'000;

// A gap after a long pause of the sender is a pause, not loss worth asking for.
uint64_t pause_limit_us(double srtt) {
    const double x = 1.6 * srtt + 12'000;
    if (x < 30'000) return 120'000;
    if (x > 250'000) return 1'000'000;
    return static_cast<uint64_t>(4 * x);
}

void remove_at(LossRx& l, uint32_t i) { l.missing[i] = l.missing[--l.n_missing]; }

void add_missing(zn_ep* ep, uint64_t pn, uint64_t now, uint64_t first_nack) {
    LossRx& l = ep->st.loss;
    if (l.n_missing == kMaxMissing) {
        uint32_t oldest = 0;
        for (uint32_t i = 1; i < l.n_missing; ++i) {
            if (l.missing[i].detected_us < l.missing[oldest].detected_us) oldest = i;
        }
        remove_at(l, oldest);
        ++ep->st.counters.packets_lost;
    }
    l.missing[l.n_missing++] = MissingEntry{pn, now, first_nack, 0, 0};
}

void on_gap(zn_ep* ep, uint64_t pn, uint32_t send_time, uint64_t now) {
    LossRx& l = ep->st.loss;
    const uint64_t gap = pn - l.highest - 1;
    if (gap == 0) return;
    const double srtt = ep->st.rtt.srtt_us;
    const auto pause = static_cast<int32_t>(send_time - l.last_send_time);
    if (pause > static_cast<int64_t>(kLongPauseUs) && pause > static_cast<int64_t>(pause_limit_us(srtt))) {
        ep->st.counters.packets_lost += gap;
        return;
    }
    const double wait = std::max(1'500.0, std::min(0.25 * srtt, 1.25 * l.late_max_us));
    const uint64_t first_nack = now + static_cast<uint64_t>(wait);
    const uint64_t n = std::min(gap, kMaxGapEntries);
    for (uint64_t k = pn - n; k < pn; ++k) add_missing(ep, k, now, first_nack);
}

void smooth(double& avg, bool& have, double sample) {
    avg = have ? 0.9 * avg + 0.1 * sample : sample;
    have = true;
}

void on_late(zn_ep* ep, uint64_t pn, uint64_t now) {
    LossRx& l = ep->st.loss;
    for (uint32_t i = 0; i < l.n_missing; ++i) {
        if (l.missing[i].pn != pn) continue;
        const MissingEntry e = l.missing[i];
        remove_at(l, i);
        const double delay = static_cast<double>(now - e.detected_us);
        if (e.nacks == 0) {
            l.late_max_us = std::max(l.late_max_us, delay);
            return;
        }
        l.max_repair_us = std::max(l.max_repair_us, delay);
        smooth(l.repair_us, l.have_repair, delay);
        l.repaired_in_interval = true;
        if (e.nacks == 1) {
            smooth(l.first_nack_repair_us, l.have_first_nack_repair,
                   static_cast<double>(now - e.first_nack_us));
        }
        return;
    }
}

// Queuing delay: this packet's one-way delay over the smallest of the last ten seconds.
void on_delay(zn_ep* ep, uint32_t send_time, uint64_t now) {
    LossRx& l = ep->st.loss;
    const auto d = static_cast<int32_t>(static_cast<uint32_t>(now) - send_time);
    if (l.delay_fill == 0 || now - l.delay_slot_start_us > kDelaySlotUs) {
        if (l.delay_fill != 0) l.delay_pos = (l.delay_pos + 1) % 10;
        l.delay_min[l.delay_pos] = d;
        l.delay_slot_start_us = now;
        if (l.delay_fill < 10) ++l.delay_fill;
    } else {
        l.delay_min[l.delay_pos] = std::min(l.delay_min[l.delay_pos], d);
    }
    int32_t base = l.delay_min[0];
    for (uint32_t i = 1; i < l.delay_fill; ++i) base = std::min(base, l.delay_min[i]);
    const auto sample = static_cast<uint32_t>(std::max<int64_t>(0, int64_t{d} - base));
    l.qd_sum_us += sample;
    l.qd_max_us = std::max(l.qd_max_us, sample);
    l.qd_min_us = std::min(l.qd_min_us, sample);
    l.last_qd_us = sample;
    ++l.qd_count;
    if (l.last_data_us != 0 && now - l.last_data_us > kStallGapUs && sample > kStallGapUs) {
        l.resumed_us = now;
    }
    l.last_data_us = now;
}

}  // namespace

void loss_on_packet(zn_ep* ep, uint64_t pn, uint32_t send_time, uint64_t now) {
    LossRx& l = ep->st.loss;
    if (!l.have_highest) {
        l.highest = pn;
        l.have_highest = true;
    } else if (pn > l.highest) {
        on_gap(ep, pn, send_time, now);
        l.highest = pn;
    } else {
        on_late(ep, pn, now);
    }
    l.last_send_time = send_time;
    on_delay(ep, send_time, now);
}

void loss_strike(zn_ep* ep, uint64_t pn) {
    LossRx& l = ep->st.loss;
    for (uint32_t i = 0; i < l.n_missing; ++i) {
        if (l.missing[i].pn == pn) {
            remove_at(l, i);
            return;
        }
    }
}

void repair_route_changed(zn_ep* ep) {
    LossRx& l = ep->st.loss;
    l.late_max_us = 0;
    l.first_nack_repair_us = 0;
    l.have_first_nack_repair = false;
    ep->vrx.frag_gap_us = 0;
}

}  // namespace zn
