// The host's video channel: fragments and parity onto the video queue, key-frame asks, and the
// backlog estimate the capture path paces itself by.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "bytes.h"
#include "datagram.h"
#include "session.h"
#include "media.h"

namespace zn {
namespace {

constexpr uint64_t kVideoExpiryUs = 2'000'000;

QEntry* fragment_entry(zn_ep* ep, const FragHeader& h, const uint8_t* payload, size_t len,
                       uint64_t deadline) {
    uint8_t body[kParityBodyLen];
    write_frag_header(body, h);
    if (len != 0) std::memcpy(body + kFragHeaderLen, payload, len);
    QEntry* e = make_frame(ep->pool, kFrameVideo, body, kFragHeaderLen + len);
    if (e == nullptr) return nullptr;
    e->video_id = h.frame_id;
    e->deadline_us = deadline;
    e->repairable = true;
    return e;
}

bool push(zn_ep* ep, QEntry* e) {
    if (e == nullptr) return false;
    queue_push(ep->st.queues[kQVideo], e);
    return true;
}

void queue_parity(zn_ep* ep, FragHeader h, const uint8_t* data, size_t len, uint32_t n,
                  uint64_t deadline) {
    const uint32_t groups = parity_groups(ep->st.parity, n);
    h.flags |= kFragParity;
    for (uint32_t g = 0; g < groups; ++g) {
        uint8_t p[kParityData] = {};
        uint16_t xor_len = 0;
        for (uint32_t i = g; i < n; i += groups) {
            const size_t off = static_cast<size_t>(i) * kFragPayload;
            const size_t flen = std::min(kFragPayload, len - std::min(len, off));
            xor_len ^= static_cast<uint16_t>(flen);
            for (size_t k = 0; k < flen; ++k) p[2 + k] ^= data[off + k];
        }
        p[0] = static_cast<uint8_t>(xor_len);
        p[1] = static_cast<uint8_t>(xor_len >> 8);
        h.index = static_cast<uint16_t>(g + 256 * groups);
        if (!push(ep, fragment_entry(ep, h, p, sizeof p, deadline))) return;
        ++ep->st.counters.parity_fragments_sent;
    }
}

// Drops every queued fragment of frame from and later: they build on what the viewer lost.
void drop_from(zn_ep* ep, uint32_t from) {
    SendQueue& q = ep->st.queues[kQVideo];
    QEntry** link = &q.head;
    QEntry* last = nullptr;
    while (QEntry* e = *link) {
        if (e->video_id != UINT32_MAX && e->video_id >= from) {
            *link = e->next;
            q.bytes -= e->len;
            --q.count;
            ep->pool.put(e);
        } else {
            last = e;
            link = &e->next;
        }
    }
    q.tail = last;
}

bool answer_queued(const zn_ep* ep, uint32_t answer_id) {
    for (const QEntry* e = ep->st.queues[kQVideo].head; e != nullptr; e = e->next) {
        if (e->video_id != UINT32_MAX && e->video_id >= answer_id) return true;
    }
    return false;
}

}  // namespace

uint32_t parity_groups(double r, uint32_t n) {
    if (r <= 0 || n == 0) return 0;
    const auto want = static_cast<uint32_t>(std::ceil(r * n));
    return std::min<uint32_t>({255, n, std::max<uint32_t>(1, want)});
}

int send_video(zn_ep* ep, const uint8_t* data, size_t len, uint32_t frame_id, uint8_t flags,
               uint32_t recover_from, uint64_t capture_us, uint64_t now) {
    if (ep->sess.state != kUp || (data == nullptr && len != 0)) return -1;
    const size_t n = len == 0 ? 1 : (len + kFragPayload - 1) / kFragPayload;
    if (n > kMaxFragments) return -1;
    VideoTxState& a = ep->st.vtx;
    if (a.ask_seen && a.answer_id == 0 && a.ask_from <= frame_id) a.answer_id = frame_id;
    const uint64_t deadline = now + kVideoExpiryUs;
    FragHeader h{frame_id, 0, static_cast<uint16_t>(n), flags, recover_from, capture_us};
    for (size_t i = 0; i < n; ++i) {
        h.index = static_cast<uint16_t>(i);
        const size_t off = i * kFragPayload;
        const size_t flen = std::min(kFragPayload, len - std::min(len, off));
        if (!push(ep, fragment_entry(ep, h, data + (flen ? off : 0), flen, deadline))) return -1;
    }
    queue_parity(ep, h, data, len, static_cast<uint32_t>(n), deadline);
    return 0;
}

void on_key_ask_frame(zn_ep* ep, const uint8_t* body, size_t len, uint64_t now) {
    if (!ep->is_host() || len < 4) return;
    const uint32_t x = get_u32(body);
    VideoTxState& a = ep->st.vtx;
    if (a.ask_seen) {
        if (x < a.ask_from) return;
        if (x == a.ask_from) {
            if (a.answer_id != 0 && answer_queued(ep, a.answer_id)) return;
            const double again = 1.5 * ep->st.rtt.srtt_us + 20'000;
            if (static_cast<double>(now - a.ask_us) <= again) return;
        }
    }
    a.ask_seen = true;
    a.answer_id = 0;
    a.ask_from = x;
    a.ask_us = now;
    drop_from(ep, x);
    zn_log("video", "the viewer lost frame %u: a key frame", x);
    if (ep->cfg.on_recovery) ep->cfg.on_recovery(ep->cfg.user, x);
}

}  // namespace zn

extern "C" {

int zn_ep_send_video(zn_ep* ep, const uint8_t* data, size_t length, uint32_t frame_id,
                     uint8_t flags, uint32_t recover_from, uint64_t capture_us) {
    if (ep == nullptr) return -1;
    int rc;
    {
        std::lock_guard<std::recursive_mutex> hold(ep->lock);
        rc = zn::send_video(ep, data, length, frame_id, flags, recover_from, capture_us, ep->now());
    }
    if (rc == 0) zn::ep_wake(ep);
    return rc;
}

int zn_ep_send_video_in_session(zn_ep* ep, uintptr_t session, const uint8_t* data, size_t length,
                                uint32_t frame_id, uint8_t flags, uint32_t recover_from,
                                uint64_t capture_us) {
    if (ep == nullptr) return -1;
    std::lock_guard<std::recursive_mutex> hold(ep->lock);
    if (!zn::session_matches(ep, session)) return -1;
    return zn_ep_send_video(ep, data, length, frame_id, flags, recover_from, capture_us);
}

double zn_ep_backlog_ms(zn_ep* ep) {
    if (ep == nullptr) return 0;
    std::lock_guard<std::recursive_mutex> hold(ep->lock);
    const zn::SendQueue& video = ep->st.queues[zn::kQVideo];
    const double bytes = static_cast<double>(video.bytes + ep->st.queues[zn::kQResend].bytes);
    const double rate = ep->st.rc.rate_bps;
    if (bytes <= 0 || rate <= 0) return 0;
    double ms = 8 * bytes / rate * 1000;
    const zn::zn_peer& p = ep->sess;
    if (p.via_relay && p.relay.present && p.relay.rate_cap_bps != 0) {
        const double relay = p.relay.rate_cap_bps * 0.125 * 0.95;
        const double owed = 35.0 * static_cast<double>(video.count) + bytes - p.relay.bucket_bytes;
        ms = std::max(ms, owed * 1000 / relay);
    }
    return ms;
}

}  // extern "C"
