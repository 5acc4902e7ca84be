// NACK packets: the viewer's asks for lost packets (and for the guessed tail of a stuck frame),
// and the host's resends from its repair ring.
#include <sodium.h>

#include <algorithm>
#include <cstring>

#include "bytes.h"
#include "datagram.h"
#include "repair.h"

namespace zn {
namespace {

constexpr size_t kNackHead = 11;  // type, connection id, flags, count
constexpr size_t kTagLen = 8;
constexpr uint8_t kFlagFromRelay = 1;
constexpr size_t kMaxResendBytes = 262'144;
constexpr uint64_t kMinNackGapUs = 4'000;

void nack_tag(const zn_ep* ep, const uint8_t* data, size_t len, uint8_t out[kTagLen]) {
    uint8_t mac[32];
    zn_hmac256(mac, ep->sess.keys.nack, sizeof ep->sess.keys.nack, data, len);
    std::memcpy(out, mac, kTagLen);
}

struct Batch {
    uint64_t pns[kMaxNackBatch];
    size_t n = 0;
};

void batch_add(zn_ep* ep, Batch& b, uint64_t pn) {
    b.pns[b.n++] = pn;
    if (b.n == kMaxNackBatch) {
        nack_send(ep, b.pns, b.n);
        b.n = 0;
    }
}

bool relay_nack_ok(const zn_ep* ep, const Ip4Addr& from, uint8_t flags) {
    const RelayRecord& r = ep->sess.relay;
    const bool from_relay_ip = r.present && from.ip == r.addr.ip;
    if (!(flags & kFlagFromRelay)) return true;
    return from_relay_ip && from.port == r.addr.port;
}

void queue_resend(zn_ep* ep, RingSlot& s, uint64_t deadline, uint64_t now) {
    QEntry* e = ep->pool.get();
    if (e == nullptr) return;
    e->resend = true;
    e->resend_pn = s.pn;
    e->deadline_us = deadline;
    e->len = s.len;
    std::memcpy(e->bytes, s.bytes, s.len);
    queue_push(ep->st.queues[kQResend], e);
    s.resend_queued = true;
    s.last_resend_us = now;
}

}  // namespace

void nack_send(zn_ep* ep, const uint64_t* pns, size_t count) {
    if (count > kMaxNackBatch) count = kMaxNackBatch;
    uint8_t d[kNackHead + 6 * kMaxNackBatch + kTagLen];
    d[0] = kPacketNack;
    put_u64(d + 1, ep->sess.conn_id);
    d[9] = 0;
    d[10] = static_cast<uint8_t>(count);
    for (size_t i = 0; i < count; ++i) put_u48(d + kNackHead + 6 * i, pns[i]);
    const size_t body = kNackHead + 6 * count;
    nack_tag(ep, d, body, d + body);
    tx_raw_ctx(ep, &ep->sess, ep->sess.addr, d, body + kTagLen);
    ep->st.counters.packets_asked_again += count;
}

void nack_timer(zn_ep* ep, uint64_t now) {
    LossRx& l = ep->st.loss;
    const double srtt = ep->st.rtt.srtt_us;
    double reask = 1.2 * srtt + 2'000;
    if (l.have_first_nack_repair) reask = std::min(reask, 1.5 * l.first_nack_repair_us + 1'000);
    const double give_up = std::clamp(3 * srtt + 60'000, 80'000.0, 600'000.0);
    const uint64_t next_gap = std::max(kMinNackGapUs, static_cast<uint64_t>(reask));
    Batch b;
    for (uint32_t i = 0; i < l.n_missing;) {
        MissingEntry& e = l.missing[i];
        if (static_cast<double>(now - e.detected_us) > give_up) {
            l.missing[i] = l.missing[--l.n_missing];
            ++ep->st.counters.packets_lost;
            continue;
        }
        if (now >= e.next_nack_us) {
            if (e.nacks == 0) {
                e.first_nack_us = now;
                ++l.asked_once;
            }
            if (e.nacks < UINT16_MAX) ++e.nacks;
            e.next_nack_us = now + next_gap;
            batch_add(ep, b, e.pn);
        }
        ++i;
    }
    const size_t room = kMaxNackBatch - b.n;
    const size_t tail = tail_guess(ep, now, b.pns + b.n, room);
    if (tail != 0) {
        b.n += tail;
        l.last_tail_ask_us = now;
        ++ep->st.counters.tail_asks;
    }
    if (b.n != 0) nack_send(ep, b.pns, b.n);
}

void nack_receive(zn_ep* ep, const Ip4Addr& from, const uint8_t* data, size_t len, uint64_t now) {
    zn_peer& p = ep->sess;
    if (!ep->is_host() || p.state != kUp || len < 9 || get_u64(data + 1) != p.conn_id) return;
    const uint8_t flags = len >= 10 ? data[9] : 0;
    const size_t n = len >= 11 ? data[10] : 0;
    const size_t body = kNackHead + 6 * n;
    if (len < body || !relay_nack_ok(ep, from, flags)) return;
    if (!(flags & kFlagFromRelay)) {
        uint8_t tag[kTagLen];
        if (len < body + kTagLen) return;
        nack_tag(ep, data, body, tag);
        if (sodium_memcmp(tag, data + body, kTagLen) != 0) return;
    }
    const double s = ep->st.rtt.srtt_us;
    const uint64_t deadline = now + static_cast<uint64_t>(2 * s) + 60'000;
    const uint64_t min_gap = std::max<uint64_t>(2'000, static_cast<uint64_t>(0.8 * s));
    const uint64_t max_age = static_cast<uint64_t>(2 * s) + 560'000;
    for (size_t i = 0; i < n; ++i) {
        const uint64_t pn = get_u48(data + kNackHead + 6 * i);
        RingSlot& slot = ep->ring.slot(pn);
        if (!slot.valid || slot.pn != pn || slot.resend_queued) continue;
        if (slot.last_resend_us != 0 && now - slot.last_resend_us < min_gap) continue;
        if (now > slot.sent_us && now - slot.sent_us > max_age) continue;
        // A burst of NACKs must not flood the link with resends.
        if (ep->st.queues[kQResend].bytes > kMaxResendBytes) break;
        queue_resend(ep, slot, deadline, now);
    }
    ep_wake(ep);
}

}  // namespace zn
