// The viewer's video channel: fragments into reassembly, frames out strictly in order, and the
// stall rules that ask the host for a key frame.
#include <algorithm>
#include <mutex>

#include "bytes.h"
#include "datagram.h"
#include "repair.h"
#include "session.h"
#include "media.h"

namespace zn {
namespace {

constexpr uint64_t kNoDataUs = 20'000;

double stall_window_us(double srtt) { return std::clamp(1.6 * srtt + 12'000, 30'000.0, 250'000.0); }

void send_ask(zn_ep* ep, uint32_t from, uint64_t now) {
    VideoRx& v = ep->vrx;
    uint8_t b[8];
    put_u32(b, from);
    put_u32(b + 4, v.last_shown);
    queue_frame(ep, kQControl, kFrameKeyAsk, b, sizeof b, false, 0);
    v.ask_sent_us = now;
}

void start_wait(zn_ep* ep, uint32_t from, uint64_t now) {
    VideoRx& v = ep->vrx;
    v.waiting = true;
    v.ask_from = from;
    v.recovery_start_us = now;
    send_ask(ep, from, now);
}

bool restart_point(const VideoRx& v, const VideoSlot& s) {
    if (!s.in_use || !s.complete) return false;
    if (s.flags & kFragKey) return true;
    return v.started && (s.flags & kFragRecovery) && s.recover_from <= v.ask_from &&
           v.ask_from <= s.frame_id;
}

// Hands one frame to on_video and frees its slot; false when the callback ended the session.
bool deliver_one(zn_ep* ep, VideoSlot& s) {
    VideoRx& v = ep->vrx;
    EngineStats& c = ep->st.counters;
    ++c.frames_shown;
    if (s.flags & kFragKey) ++c.key_frames_shown;
    v.last_shown = s.frame_id;
    if (ep->cfg.on_video) {
        const VideoFrame f{s.frame_id, s.buf.data(), s.total_len, s.flags, s.capture_us,
                           static_cast<int64_t>(s.capture_us) - static_cast<int64_t>(ep->st.rtt.offset_us),
                           s.last_us, s.first_us};
        const uint64_t session = ep->session_number;
        ep->cfg.on_video(ep->cfg.user, &f);
        if (!session_matches(ep, session)) return false;
    }
    v.slots.release(s);
    return true;
}

// A complete key (or fitting recovery) frame restarts the picture; false when the session ended.
bool restart(zn_ep* ep, bool* restarted, uint64_t now) {
    VideoRx& v = ep->vrx;
    *restarted = false;
    VideoSlot* e = nullptr;
    for (size_t i = 0; i < kReassemblySlots; ++i) {
        VideoSlot& s = v.slots.slot(i);
        if (restart_point(v, s) && (e == nullptr || s.frame_id < e->frame_id)) e = &s;
    }
    if (e == nullptr) return true;
    for (size_t i = 0; i < kReassemblySlots; ++i) {
        VideoSlot& s = v.slots.slot(i);
        if (s.in_use && s.frame_id < e->frame_id) {
            ++ep->st.counters.frames_skipped;
            v.slots.release(s);
        }
    }
    if (v.waiting) {
        ++ep->st.counters.recoveries;
        zn_log("video", "picture back after %.0f ms (frame %u, %s)",
               static_cast<double>(now - v.recovery_start_us) / 1000.0, e->frame_id,
               (e->flags & kFragKey) ? "key" : "recovery");
    }
    v.started = true;
    v.waiting = false;
    v.next_id = e->frame_id + 1;
    *restarted = true;
    return deliver_one(ep, *e);
}

void stall_rules(zn_ep* ep, uint64_t now) {
    VideoRx& v = ep->vrx;
    const double srtt = ep->st.rtt.srtt_us;
    const double w = stall_window_us(srtt);
    if (v.waiting) {
        if (static_cast<double>(now - v.ask_sent_us) <= 1.5 * srtt + 15'000) return;
        for (size_t i = 0; i < kReassemblySlots; ++i) {
            const VideoSlot& s = v.slots.slot(i);
            if (s.in_use && !s.complete && s.frame_id >= v.ask_from &&
                (s.flags & (kFragKey | kFragRecovery)) && static_cast<double>(now - s.last_us) < w) {
                return;  // a restart frame is on its way
            }
        }
        send_ask(ep, v.ask_from, now);
        return;
    }
    uint64_t t = UINT64_MAX;
    if (!v.started) {
        for (size_t i = 0; i < kReassemblySlots; ++i) {
            const VideoSlot& s = v.slots.slot(i);
            if (s.in_use) t = std::min(t, s.first_us);
        }
        if (t == UINT64_MAX) return;
        const double x = 1.6 * srtt + 12'000;
        const double limit = x < 30'000 ? 130'000 : x > 250'000 ? 350'000 : x + 100'000;
        if (static_cast<double>(now - t) > limit &&
            static_cast<double>(now - v.ask_sent_us) > 1.5 * srtt + 20'000) {
            v.ask_from = 0;
            send_ask(ep, 0, now);
        }
        return;
    }
    const VideoSlot& next = v.slots.slot_of(v.next_id);
    if (next.in_use && next.frame_id == v.next_id) t = next.last_us;
    for (size_t i = 0; i < kReassemblySlots; ++i) {
        const VideoSlot& s = v.slots.slot(i);
        if (s.in_use && s.frame_id > v.next_id) t = std::min(t, s.first_us);
    }
    const LossRx& l = ep->st.loss;
    if (t == UINT64_MAX || now - l.last_data_us > kNoDataUs) return;
    t = std::max(t, l.resumed_us);
    if (now <= t || static_cast<double>(now - t) <= w) return;
    zn_log("video", "frame %u did not come within %.0f ms: a key frame asked for", v.next_id, w / 1000);
    start_wait(ep, v.next_id, now);
}

}  // namespace

void video_rx_reset(VideoRx& v) {
    v.slots.clear();
    v.next_id = 0;
    v.started = false;
    v.waiting = false;
    v.ask_from = 0;
    v.last_shown = 0;
    v.ask_sent_us = 0;
    v.recovery_start_us = 0;
    v.frag_gap_us = 0;
}

void on_video_frame(zn_ep* ep, const uint8_t* body, size_t len, uint64_t pn, uint64_t now) {
    if (ep->is_host()) return;
    FragHeader h;
    if (!parse_fragment(body, len, &h)) return;
    VideoRx& v = ep->vrx;
    if (v.started && h.frame_id < v.next_id) return;
    const StoreResult r = v.slots.store(h, body + kFragHeaderLen, len - kFragHeaderLen, pn, now);
    EngineStats& c = ep->st.counters;
    c.frames_skipped += r.skipped;
    c.frames_completed += r.completed;
    c.fragments_rebuilt += r.rebuilt;
    if (r.strike_pn != 0) loss_strike(ep, r.strike_pn);
    if (r.gap_us != 0) {
        const double g = static_cast<double>(r.gap_us);
        v.frag_gap_us = v.frag_gap_us == 0 ? g : 0.875 * v.frag_gap_us + 0.125 * g;
    }
    if (r.stored) video_deliver(ep, now);
}

void video_deliver(zn_ep* ep, uint64_t now) {
    VideoRx& v = ep->vrx;
    for (;;) {
        if (v.waiting || !v.started) {
            bool restarted = false;
            if (!restart(ep, &restarted, now)) return;
            if (restarted) continue;
        }
        if (!v.started || v.waiting) break;
        for (;;) {
            VideoSlot& s = v.slots.slot_of(v.next_id);
            if (!s.in_use || s.frame_id != v.next_id || !s.complete) break;
            if (!deliver_one(ep, s)) return;
            ++v.next_id;
        }
        break;
    }
    stall_rules(ep, now);
}

size_t tail_guess(const zn_ep* ep, uint64_t now, uint64_t* out, size_t max) {
    const VideoRx& v = ep->vrx;
    const LossRx& l = ep->st.loss;
    if (v.waiting || max == 0 || !l.have_highest) return 0;
    const double srtt = ep->st.rtt.srtt_us;
    if (l.last_tail_ask_us != 0 && static_cast<double>(now - l.last_tail_ask_us) <= srtt + 3'000) return 0;
    // The awaited frame: the lowest one still in reassembly.
    const VideoSlot* f = nullptr;
    for (size_t i = 0; i < kReassemblySlots; ++i) {
        const VideoSlot& s = v.slots.slot(i);
        if (s.in_use && !s.complete && (!v.started || s.frame_id >= v.next_id) &&
            (f == nullptr || s.frame_id < f->frame_id)) {
            f = &s;
        }
    }
    if (f == nullptr) return 0;
    const double quiet = std::max(2'500.0, 2 * v.frag_gap_us);
    if (static_cast<double>(now - f->last_us) <= quiet) return 0;
    size_t last = 0;
    bool any = false;
    for (size_t i = 0; i < f->count; ++i) {
        if (f->frags[i].received) {
            last = i;
            any = true;
        }
    }
    const size_t after = any ? f->count - 1 - last : f->count;
    const size_t n = std::min({after, size_t{32}, max});
    for (size_t k = 0; k < n; ++k) out[k] = l.highest + 1 + k;
    return n;
}

void media_timers(zn_ep* ep, uint64_t now) {
    if (ep->is_host() || ep->sess.state != kUp) return;
    nack_timer(ep, now);
    report_timer(ep, now);
    video_deliver(ep, now);
}

}  // namespace zn

extern "C" {

void zn_ep_request_recovery(zn_ep* ep, uint32_t frame_id) {
    if (ep == nullptr) return;
    {
        std::lock_guard<std::recursive_mutex> hold(ep->lock);
        if (ep->sess.state == zn::kUp && !ep->vrx.waiting) {
            zn_log("video", "frame %u did not decode: a key frame asked for", frame_id);
            zn::start_wait(ep, frame_id, ep->now());
        }
    }
    zn::ep_wake(ep);
}

void zn_ep_frame_displayed(zn_ep*, uint32_t) {}

}  // extern "C"
