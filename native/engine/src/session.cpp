// Bringing a session up, ending it, and returning every per-session field to its start.
#include "session.h"

#include <sodium.h>

#include <cstring>

#include "control.h"
#include "datagram.h"
#include "fx.h"
#include "reliable.h"
#include "rtt_trace.h"
#include "status_texts.h"

namespace zn {
namespace {

constexpr double kStartSrttUs = 50'000;
constexpr double kStartRttVarUs = 25'000;
constexpr int kCloseFrames = 3;

// A viewer's auth info belongs to its connection attempt, which outlives one session.
void wipe_peer(zn_ep* ep) {
    zn_peer& p = ep->sess;
    const bool keep = !ep->is_host();
    uint8_t info[kAuthInfoMax];
    const size_t info_len = keep ? p.auth_info_len : 0;
    if (keep) std::memcpy(info, p.auth_info, sizeof info);
    sodium_memzero(&p, sizeof p);
    if (keep) {
        std::memcpy(p.auth_info, info, sizeof info);
        p.auth_info_len = info_len;
        sodium_memzero(info, sizeof info);
    }
}

void reset_transport(zn_ep* ep, uint64_t now) {
    SessionTransport& st = ep->st;
    for (auto& q : st.queues) queue_clear(q, ep->pool);
    const uint32_t trace_epoch = st.trace.epoch;
    st = SessionTransport{};
    st.trace.epoch = trace_epoch;
    st.rtt.srtt_us = kStartSrttUs;
    st.rtt.rttvar_us = kStartRttVarUs;
    rc_reset_from_env(st.rc);
    st.parity = ep->env_parity;
    st.loss.qd_min_us = UINT32_MAX;
    st.pace.refill_us = now;
    st.pace.rate_since_us = now;
}

bool pad_pressed(const zn_ep* ep) {
    for (uint8_t b : ep->st.last_pad) {
        if (b != 0) return true;
    }
    return false;
}

}  // namespace

void sess_reset(zn_ep* ep) {
    if (ep->st.rtt.held.present) rtt_trace_pong(ep, ep->st.rtt.held, false);
    wipe_peer(ep);
    reset_transport(ep, ep->now());
    ep->ring.clear();
    video_rx_reset(ep->vrx);
    rel_reset(ep->rel);
}

bool session_matches(const zn_ep* ep, uintptr_t session) {
    return session != 0 && ep->sess.state == kUp && session == ep->session_number;
}

void sess_up(zn_ep* ep, uint64_t now) {
    if (++ep->session_number == 0) ep->session_number = 1;
    const uint64_t session = ep->session_number;
    zn_peer& p = ep->sess;
    p.state = kUp;
    SessionTransport& st = ep->st;
    st.live.last_rx_us = now;
    st.live.last_input_us = now;
    st.live.idle_warned = false;
    rtt_trace_route(ep, "session_up");
    char where[32];
    p.addr.describe(where, sizeof where);
    zn_log("sess", "up via %s %s", p.via_relay ? "relay" : "direct", where);
    st.pace.file_budget_bytes = 0;
    st.pace.file_clock_us = now;
    st.pace.route_change_us = now;
    st.pace.video_since_file = 0;
    fx::fx_session(ep, true);
    send_control(ep, "fx", "1");
    if (ep->cfg.on_session) ep->cfg.on_session(ep->cfg.user, 1);
    if (!session_matches(ep, session)) return;
    status(ep, 6, "%s %s", p.via_relay ? kRouteRelay : kRouteDirect, where);
}

void sess_close(zn_ep* ep, int send_close, const char* reason) {
    zn_peer& p = ep->sess;
    const bool was_up = p.state == kUp;
    const bool attempt_running = p.state != kIdle;
    const uint64_t session = ep->session_number;
    if (send_close && was_up) {
        const uint64_t now = ep->now();
        for (int i = 0; i < kCloseFrames; ++i) send_frame_now(ep, kFrameClose, nullptr, 0, now);
    }
    if (ep->is_host() && pad_pressed(ep)) {
        // Cleared first so that a close from inside on_pad does not report it again.
        std::memset(ep->st.last_pad, 0, sizeof ep->st.last_pad);
        if (ep->cfg.on_pad) {
            const uint8_t neutral[12] = {};
            ep->cfg.on_pad(ep->cfg.user, neutral);
            // The callback closed this session itself; everything below has been done.
            if (was_up && !session_matches(ep, session)) return;
        }
    }
    sess_reset(ep);
    if (was_up) {
        fx::fx_session(ep, false);
        if (ep->cfg.on_session) ep->cfg.on_session(ep->cfg.user, 0);
        status(ep, 9, "%s", reason != nullptr ? reason : kSessionEnded);
    } else if (!ep->is_host() && reason != nullptr && attempt_running) {
        status(ep, 8, "%s", reason);
    }
}

}  // namespace zn
