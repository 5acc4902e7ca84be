// Pacing and the send drain: the control queue goes out at once, everything else as the pacing
// bucket (and a rate-capped relay's bucket) allows.
#include <algorithm>

#include "datagram.h"
#include "reliable.h"

namespace zn {
namespace {

constexpr size_t kDrainPerTurn = 256;
constexpr double kMinBucketBytes = 12'000;
constexpr double kBucketSeconds = 0.004;
constexpr uint64_t kRateWindowUs = 250'000;
constexpr uint32_t kReliableEvery = 8;
constexpr uint32_t kVideoCountCap = 32;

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

// File data: between video packets and once every queue is empty. File transfer is not part of
// the endpoint yet, so there is never file data to send.
double pace_file_traffic(zn_ep*, uint64_t, bool /*between_video*/) { return 0; }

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
