// Pacing and the send drain: the control queue goes out at once, everything else as the pacing
// bucket (and a rate-capped relay's bucket) allows.
#include <algorithm>

#include "datagram.h"
#include "fx_engine.h"
#include "reliable.h"

namespace zn {
namespace {

constexpr size_t kDrainPerTurn = 256;
constexpr double kMinBucketBytes = 12'000;
constexpr double kBucketSeconds = 0.004;
constexpr uint64_t kRateWindowUs = 250'000;
constexpr uint32_t kReliableEvery = 8;
constexpr uint32_t kVideoCountCap = 32;
constexpr int kFilePerTurn = 255;
constexpr uint64_t kFileCutInUs = 200'000;

void refill_pacing(zn_ep* ep, uint64_t now) {
    PacingState& p = ep->st.pace;
    const double rate = ep->st.rc.pacing_bps / 8.0;
    const uint64_t elapsed = now > p.refill_us ? now - p.refill_us : 0;
    p.bucket_bytes += rate * static_cast<double>(elapsed) / 1e6;
    p.bucket_bytes = std::min(p.bucket_bytes, std::max(kMinBucketBytes, rate * kBucketSeconds));
    p.refill_us = now;
}

bool relay_bucket_applies(const zn_ep* ep) {
    return ep->sess.via_relay && ep->sess.relay.present && ep->sess.relay.rate_cap_bps != 0;
}

void refill_relay(zn_ep* ep, uint64_t now) {
    if (!relay_bucket_applies(ep)) return;
    RelayRecord& r = ep->sess.relay;
    const double rate = r.rate_cap_bps / 8.0 * 0.95;
    const uint64_t elapsed = now > r.bucket_refill_us ? now - r.bucket_refill_us : 0;
    r.bucket_bytes = std::min(r.bucket_bytes + rate * static_cast<double>(elapsed) / 1e6, rate * 0.5);
    r.bucket_refill_us = now;
}

void measure_send_rate(zn_ep* ep, uint64_t now) {
    PacingState& p = ep->st.pace;
    if (now <= p.rate_since_us || now - p.rate_since_us <= kRateWindowUs) return;
    const double rate = static_cast<double>(p.rate_bytes) * 8e6 / static_cast<double>(now - p.rate_since_us);
    p.send_rate_bps = p.have_send_rate ? 0.5 * p.send_rate_bps + 0.5 * rate : rate;
    p.have_send_rate = true;
    p.rate_bytes = 0;
    p.rate_since_us = now;
}

// The paced queue to serve next, or kQueueCount when the buckets or the queues are empty.
QueueId next_paced(zn_ep* ep) {
    if (ep->st.pace.bucket_bytes <= 0) return kQueueCount;
    if (relay_bucket_applies(ep) && ep->sess.relay.bucket_bytes <= 0) return kQueueCount;
    const SendQueue* q = ep->st.queues;
    if (q[kQResend].head != nullptr) return kQResend;
    if (q[kQVideo].head != nullptr) {
        if (q[kQReliable].head != nullptr && ++ep->st.pace.video_choices % kReliableEvery == 0) {
            return kQReliable;
        }
        return kQVideo;
    }
    if (q[kQReliable].head != nullptr) return kQReliable;
    return kQueueCount;
}

void refill_file(zn_ep* ep, uint64_t now) {
    PacingState& p = ep->st.pace;
    const double rate = fx::fx_rate_bps(ep->fx) / 8.0;
    const uint64_t elapsed = now > p.file_clock_us ? now - p.file_clock_us : 0;
    p.file_budget_bytes += rate * static_cast<double>(elapsed) / 1e6;
    p.file_budget_bytes = std::min(p.file_budget_bytes, std::max(kMinBucketBytes, rate * kBucketSeconds));
    p.file_clock_us = now;
}

// One data packet of file frames; the bytes it costs, or 0 when there was nothing to send.
double pace_file(zn_ep* ep, uint64_t now) {
    QEntry* e = ep->pool.get();
    if (e == nullptr) return 0;
    const size_t n = fx::fx_next(ep->fx, e->bytes, kMaxFrame);
    double charged = 0;
    if (n > 0) {
        e->len = static_cast<uint16_t>(n);
        do_send_packet(ep, e, now);
        charged = static_cast<double>(n + kPacketOverhead);
    }
    ep->pool.put(e);
    return charged;
}

bool queues_empty(const zn_ep* ep) {
    for (const SendQueue& q : ep->st.queues) {
        if (q.head != nullptr) return false;
    }
    return true;
}

// File data may cut in between video packets only while the video path shows no standing queue
// and the route has been steady for a while.
bool video_leaves_room(const zn_ep* ep, uint64_t now) {
    const RateController& rc = ep->st.rc;
    const PacingState& p = ep->st.pace;
    return rc.window_us != 0 && now >= rc.window_us && now - rc.window_us <= kFileCutInUs && rc.low_ms >= rc.window_min_ms &&
           now - p.route_change_us > kFileCutInUs;
}

// File data: one packet between video packets (charged to the pacing bucket by the caller), or,
// at the end of the turn, as many as the file budget allows while every other queue is empty.
double pace_file_traffic(zn_ep* ep, uint64_t now, bool between_video) {
    if (ep->fx == nullptr || ep->sess.state != kUp) return 0;
    refill_file(ep, now);
    PacingState& p = ep->st.pace;
    if (between_video) {
        if (!video_leaves_room(ep, now) || p.file_budget_bytes <= 0) return 0;
        return pace_file(ep, now);
    }
    for (int i = 0; i < kFilePerTurn && p.file_budget_bytes > 0 && queues_empty(ep); ++i) {
        if (relay_bucket_applies(ep) && ep->sess.relay.bucket_bytes <= 0) break;
        const double charged = pace_file(ep, now);
        if (charged == 0) break;
        p.file_budget_bytes -= charged;
    }
    return 0;
}

// Whether a popped entry still goes out.
bool still_due(zn_ep* ep, QEntry* e, uint64_t now) {
    if (e->resend) {
        RingSlot& s = ep->ring.slot(e->resend_pn);
        if (s.valid && s.pn == e->resend_pn) s.resend_queued = false;
    }
    // Fragments of a finished or replaced message, or already acknowledged, stay unsent.
    if (e->reliable) return ro_take(ep, *e, now);
    return e->deadline_us == 0 || now <= e->deadline_us;
}

}  // namespace

void pace_and_drain(zn_ep* ep, uint64_t now) {
    if (ep->sess.state != kUp) return;
    refill_pacing(ep, now);
    refill_relay(ep, now);
    measure_send_rate(ep, now);

    PacingState& p = ep->st.pace;
    for (size_t sent = 0; sent < kDrainPerTurn && ep->sess.state == kUp;) {
        QueueId qid = ep->st.queues[kQControl].head != nullptr ? kQControl : next_paced(ep);
        if (qid == kQueueCount) break;
        if (qid == kQVideo && p.video_since_file >= kVideoCountCap) {
            if (const double charged = pace_file_traffic(ep, now, true); charged > 0) {
                p.bucket_bytes -= charged;
                p.video_since_file = 0;
            }
        }
        QEntry* e = queue_pop(ep->st.queues[qid]);
        if (still_due(ep, e, now)) {
            do_send_packet(ep, e, now);
            p.bucket_bytes -= static_cast<double>(e->len + kPacketOverhead);
            if (qid == kQVideo) p.video_since_file = std::min(p.video_since_file + 1, kVideoCountCap);
            ++sent;
        }
        ep->pool.put(e);
    }
    pace_file_traffic(ep, now, false);
}

}  // namespace zn
