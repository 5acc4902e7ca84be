// The endpoint's side of file transfer: received frames by type, the per-turn tick with its
// progress reports, and the rate and counters the endpoint reads.
#include <mutex>

#include "bytes.h"
#include "fx_engine.h"
#include "fx_peer.h"
#include "fx_serve.h"

namespace zn::fx {
namespace {

constexpr uint64_t kProgressEveryUs = 250'000;
constexpr size_t kMaxReports = 16;
// The fixed fields of frames 15..19.
constexpr size_t kFixedLen[] = {kPullRequestLen, kChunkHeadLen, kErrorLen, kFeedbackLen, kCancelLen};

struct Report {
    uint32_t offer;
    uint64_t served;
    uint64_t total;
};

void on_chunk_frame(zn_fx* fx, const uint8_t* body, size_t len, double delay_us, uint64_t now) {
    if (len < kChunkHeadLen) return;
    const size_t n = len - kChunkHeadLen;
    const uint64_t offset = get_u64(body + 8);
    std::lock_guard<std::mutex> hold(fx->lock);
    feedback_chunk(fx->fb, n, delay_us);
    if (offset > UINT64_MAX - n) return;
    pull_chunk_locked(fx, get_u32(body), get_u32(body + 4), offset, (body[16] & 1) != 0,
                      body + kChunkHeadLen, n, now);
}

// The offering side steers its rate by the pulling side's report.
void on_feedback_frame(zn_fx* fx, const uint8_t* body, size_t len, uint64_t now) {
    FbReport r{};
    if (!feedback_decode(body, len, r)) return;
    std::lock_guard<std::mutex> hold(fx->lock);
    const bool waiting = !fx->requests.empty() || !fx->chunks.empty();
    rate_next(fx->rc, r.delay, r.rate, r.loss, waiting, now, fx->last_rtt_us);
    if (fx->trace) trace_feedback(fx->fx_trace, r, now);
}

// The pulling side's report every 50 ms, and the once-a-second trace line. Fx lock held.
void feedback_and_trace_locked(zn_fx* fx, uint64_t now) {
    uint8_t payload[kFeedbackLen];
    if (feedback_step(fx->fb, now, payload)) fx_send(fx->ep, kFrameFeedback, payload, sizeof payload);
    if (!fx->trace) return;
    const TraceFacts facts{rate_locked(fx),
                           fx->bytes_sent,
                           fx->bytes_received,
                           static_cast<size_t>(fx->queued_bytes),
                           static_cast<int>(fx->requests.size()),
                           !fx->chunks.empty(),
                           fx->io_reading};
    if (auto line = trace_line(fx->fx_trace, facts, now)) zn_log("fxperf", "%s", line->c_str());
}

}  // namespace

bool fx_on_chunk(zn_ep* ep, uint8_t type, const uint8_t* body, size_t len, double delay_us,
                 uint64_t now) {
    if (type < kFramePullRequest || type > kFrameCancel || len < kFixedLen[type - kFramePullRequest]) {
        return false;
    }
    zn_fx* fx = ep->fx;
    if (fx == nullptr || ep->sess.state != kUp) return true;
    switch (type) {
    case kFramePullRequest: on_pull_request(ep, body, len, now); break;
    case kFrameChunk: on_chunk_frame(fx, body, len, delay_us, now); break;
    case kFrameError: {
        std::lock_guard<std::mutex> hold(fx->lock);
        pull_error_received_locked(fx, get_u32(body), get_u32(body + 4), body[8]);
        break;
    }
    case kFrameFeedback: on_feedback_frame(fx, body, len, now); break;
    case kFrameCancel: {
        std::lock_guard<std::mutex> hold(fx->lock);
        cancel_queued_locked(fx, get_u32(body), get_u32(body + 4));
        break;
    }
    default: break;
    }
    return true;
}

void fx_timers(zn_ep* ep, uint64_t now) {
    if (ep->fx == nullptr || ep->sess.state != kUp) return;
    capability_timer(ep, now);
    fx_tick(ep, now, static_cast<uint64_t>(ep->st.rtt.srtt_us));
}

void fx_tick(zn_ep* ep, uint64_t now, uint64_t rtt) {
    zn_fx* fx = ep->fx;
    {
        std::lock_guard<std::mutex> hold(fx->lock);
        fx->last_rtt_us = rtt;
        pulls_tick_locked(fx, now, rtt);
        feedback_and_trace_locked(fx, now);
    }
    report_progress(ep, now);
}

void report_progress(zn_ep* ep, uint64_t now) {
    zn_fx* fx = ep->fx;
    if (ep->cfg.on_fx_sent == nullptr) return;
    Report reports[kMaxReports];
    size_t count = 0;
    {
        std::lock_guard<std::mutex> hold(fx->lock);
        if (now - fx->progress_us < kProgressEveryUs) return;
        fx->progress_us = now;
        for (auto& o : fx->slots) {
            if (!o || o->withdrawn || o->served == o->reported || count == kMaxReports) continue;
            o->reported = o->served;
            reports[count++] = Report{o->id, o->served, listing_ready(*o) ? o->listing_total : 0};
        }
    }
    for (size_t i = 0; i < count; ++i) {
        ep->cfg.on_fx_sent(ep->cfg.user, reports[i].offer, reports[i].served, reports[i].total);
    }
}

void fx_note_rx(zn_fx* fx, uint32_t missed) {
    std::lock_guard<std::mutex> hold(fx->lock);
    feedback_note_rx(fx->fb, missed);
}

double fx_rate_bps(zn_fx* fx) {
    std::lock_guard<std::mutex> hold(fx->lock);
    return rate_locked(fx);
}

void fx_counts(zn_fx* fx, uint64_t* sent, uint64_t* received) {
    std::lock_guard<std::mutex> hold(fx->lock);
    *sent = fx->bytes_sent;
    *received = fx->bytes_received;
}

}  // namespace zn::fx
