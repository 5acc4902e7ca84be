// Building, sealing and sending data packets, and the raw send path under them.
#include <sodium.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "bytes.h"
#include "datagram.h"
#include "rtt_trace.h"
#include "seal.h"

namespace zn {
namespace {

std::atomic<double>& drop_ratio() {
    static std::atomic<double> ratio{[] {
        const char* v = std::getenv("ZENTRA_DROP");
        return v != nullptr ? std::atof(v) : 0.0;
    }()};
    return ratio;
}

// Nonzero only in tests that need the same drops on every run (xorshift64 state).
std::atomic<uint64_t> drop_state{0};

uint32_t drop_draw() {
    uint64_t x = drop_state.load(std::memory_order_relaxed);
    if (x == 0) return randombytes_uniform(1'000'000);
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    drop_state.store(x, std::memory_order_relaxed);
    return static_cast<uint32_t>(x % 1'000'000);
}

bool drop_now(const uint8_t* data) {
    const double ratio = drop_ratio().load(std::memory_order_relaxed);
    if (ratio <= 0 || data[0] != kPacketData) return false;
    return drop_draw() / 1e6 < ratio;
}

const uint8_t* send_key(const zn_ep* ep) {
    return ep->is_host() ? ep->sess.keys.h2v : ep->sess.keys.v2h;
}

// Seals a plaintext under the next packet number and sends it to the peer; returns the datagram's
// length (0 when sealing failed) with the datagram left in out.
size_t seal_and_send(zn_ep* ep, const uint8_t* pt, size_t pt_len, uint64_t now, uint64_t* pn,
                     uint8_t out[kMaxDatagram]) {
    *pn = ep->st.tx_pn++;
    out[0] = kPacketData;
    put_u64(out + 1, ep->sess.conn_id);
    put_u48(out + 9, *pn);
    const int ct = zn_seal(send_key(ep), *pn, out, kDataHeaderLen, pt, pt_len, out + kDataHeaderLen);
    if (ct < 0) return 0;
    const size_t len = kDataHeaderLen + static_cast<size_t>(ct);
    tx_raw_ctx(ep, &ep->sess, ep->sess.addr, out, len);

    SessionTransport& st = ep->st;
    if (ep->is_host()) {
        st.sent_total_bytes += len;
        ep->ring.log_sent(*pn, now, st.sent_total_bytes);
    }
    trace_frames_sent(ep, pt, pt_len, now);
    st.pace.rate_bytes += len;
    ++st.counters.data_packets_sent;
    return len;
}

size_t start_plaintext(uint8_t* pt, uint64_t now) {
    put_u32(pt, static_cast<uint32_t>(now));
    return 4;
}

}  // namespace

void set_drop_ratio(double ratio, uint64_t seed) {
    drop_state.store(seed, std::memory_order_relaxed);
    drop_ratio().store(ratio, std::memory_order_relaxed);
}

int tx_raw_ctx(zn_ep* ep, zn_peer* peer, const Ip4Addr& to, const uint8_t* data, size_t len) {
    EngineStats& c = ep->st.counters;
    ++c.datagrams_sent;
    if (len == 0 || drop_now(data)) return 1;
    if (ep->deps.net != nullptr) ep->deps.net->send(to, data, len);
    c.bytes_sent += len;
    if (peer != nullptr && data[0] != kPacketRelayBind && peer->relay.present &&
        peer->relay.rate_cap_bps != 0 && to == peer->relay.addr) {
        peer->relay.bucket_bytes -= static_cast<double>(len);
    }
    return 1;
}

int queue_frame(zn_ep* ep, QueueId q, uint8_t type, const uint8_t* body, size_t len,
                bool repairable, uint64_t deadline_us) {
    QEntry* e = make_frame(ep->pool, type, body, len);
    if (e == nullptr) return -1;
    e->repairable = repairable;
    e->deadline_us = deadline_us;
    queue_push(ep->st.queues[q], e);
    ep_wake(ep);
    return 0;
}

void do_send_packet(zn_ep* ep, QEntry* e, uint64_t now) {
    if (e->resend) {
        tx_raw_ctx(ep, &ep->sess, ep->sess.addr, e->bytes, e->len);
        ++ep->st.counters.data_packets_sent;
        return;
    }
    uint8_t pt[kMaxPlaintext];
    size_t n = start_plaintext(pt, now);
    std::memcpy(pt + n, e->bytes, e->len);
    n += e->len;
    // Small unrepairable frames ride along; a repairable packet must hold exactly one frame so
    // that its resend repeats nothing else.
    SendQueue& control = ep->st.queues[kQControl];
    while (!e->repairable && control.head != nullptr && !control.head->repairable &&
           !control.head->resend && n + control.head->len <= kMaxPlaintext) {
        QEntry* rider = queue_pop(control);
        std::memcpy(pt + n, rider->bytes, rider->len);
        n += rider->len;
        ep->pool.put(rider);
    }
    uint64_t pn = 0;
    uint8_t dgram[kMaxDatagram];
    const size_t len = seal_and_send(ep, pt, n, now, &pn, dgram);
    if (len != 0 && e->repairable) ep->ring.keep(pn, now, dgram, len);
}

void send_frame_now(zn_ep* ep, uint8_t type, const uint8_t* body, size_t len, uint64_t now) {
    if (len > kMaxFrame - kFrameHeaderLen) return;
    uint8_t pt[kMaxPlaintext];
    size_t n = start_plaintext(pt, now);
    pt[n] = type;
    put_u16(pt + n + 1, static_cast<uint16_t>(len));
    n += kFrameHeaderLen;
    if (len != 0) std::memcpy(pt + n, body, len);
    n += len;
    uint64_t pn = 0;
    uint8_t dgram[kMaxDatagram];
    seal_and_send(ep, pt, n, now, &pn, dgram);
}

}  // namespace zn
