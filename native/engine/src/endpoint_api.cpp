// The endpoint's life as the application sees it: start, retire, checked stop, policy,
// statistics and identity.
#include <cstring>
#include <system_error>

#include "admission.h"
#include "engine_loop.h"
#include "ep.h"
#include "fx.h"
#include "fx_engine.h"
#include "handshake.h"
#include "session.h"

using zn::kUp;

namespace {

uint64_t queued_bytes(const zn_ep* ep) {
    uint64_t total = 0;
    for (const auto& q : ep->st.queues) total += q.bytes;
    return total;
}

}  // namespace

extern "C" zn_ep* zn_ep_start(const EndpointConfig* config) {
    return zn_ep_start_queue_guarded(config, nullptr, nullptr, nullptr);
}

extern "C" zn_ep* zn_ep_start_queue_guarded(const EndpointConfig* config,
                                            const RequestQueueConfig* queue,
                                            zn_admission_fn admission, void* admission_user) {
    zn::Deps deps;
    deps.clock = &base::SystemClock::instance();
    deps.resolve = zn::system_resolver();
    zn_ep* ep = zn::ep_create(config, queue, admission, admission_user, std::move(deps));
    if (ep == nullptr) return nullptr;
    if (!zn::ep_start_driver(ep)) {
        zn_ep_stop_checked(ep);
        return nullptr;
    }
    return ep;
}

extern "C" int zn_ep_retire(zn_ep* ep, int only_if_idle) {
    if (ep == nullptr) return -1;
    {
        std::lock_guard<std::recursive_mutex> hold(ep->lock);
        if (only_if_idle && ep->sess.state == kUp && !ep->stopping) return 1;
        ep->stopping = true;
        const uint64_t now = ep->now();
        zn::pending_retire_all(ep, 7, 2, now);
        zn::sess_close(ep, 1, nullptr);
        zn::attempt_wipe_password(ep);
    }
    zn::ep_wake(ep);
    return 0;
}

extern "C" int zn_ep_stop_checked(zn_ep* ep) {
    if (ep == nullptr) return 0;
    zn_ep_retire(ep, 0);
    if (ep->thread.joinable()) {
        if (ep->thread.get_id() == std::this_thread::get_id()) return -1;
        try {
            ep->thread.join();
        } catch (const std::system_error&) {
            return -1;
        }
    }
    // File transfer's threads write to the wake pipe: they end before it closes.
    zn::fx::fx_stop(ep->fx);
    zn::ep_close_driver(ep);
    zn::ep_destroy(ep);
    return 0;
}

extern "C" int zn_ep_apply_policy(zn_ep* ep, zn_policy_fn fn, void* user) {
    if (ep == nullptr || fn == nullptr) return -1;
    {
        std::lock_guard<std::recursive_mutex> hold(ep->lock);
        if (ep->stopping) return -1;
        fn(user);
    }
    zn::ep_wake(ep);
    return 0;
}

extern "C" uint64_t zn_ep_video_epoch(zn_ep* ep) {
    if (ep == nullptr) return 0;
    std::lock_guard<std::recursive_mutex> hold(ep->lock);
    return ep->sess.state == kUp ? ep->session_number : 0;
}

extern "C" void zn_ep_get_stats(zn_ep* ep, EngineStats* out) {
    if (ep == nullptr || out == nullptr) return;
    std::lock_guard<std::recursive_mutex> hold(ep->lock);
    const zn::SessionTransport& st = ep->st;
    *out = st.counters;
    out->rtt_ms = st.rtt.srtt_us / 1000.0;
    out->min_rtt_ms = st.rtt.have_min ? st.rtt.min_us / 1000.0 : 0.0;
    out->clock_offset_ms = st.rtt.offset_us / 1000.0;
    out->parity = st.parity;
    out->rate_kbps = st.rc.rate_bps / 1000.0;
    out->pacing_rate_kbps = st.rc.pacing_bps / 1000.0;
    out->min_delay_ms = st.rc.window_min_ms;
    out->ceiling_kbps = st.rc.ceiling_bps / 1000.0;
    if (ep->is_host()) {
        out->loss = st.rep.loss;
        out->repair_time_ms = st.rep.repair_us / 1000.0;
        out->delivery_rate_kbps = st.rep.delivery_bps / 1000.0;
        out->queue_delay_ms = st.rep.queue_delay_ms;
    } else {
        out->loss = st.loss.loss_ratio;
        out->delivery_rate_kbps = st.loss.rx_rate_bps / 1000.0;
        out->queue_delay_ms = st.loss.mean_qd_ms;
        out->last_frame = ep->vrx.last_shown;
        out->waiting_for_key_frame = ep->vrx.waiting ? 1 : 0;
    }
    out->queued_bytes = queued_bytes(ep);
    if (ep->fx != nullptr) {
        zn::fx::fx_counts(ep->fx, &out->file_bytes_sent, &out->file_bytes_received);
        out->file_rate_kbps = zn::fx::fx_rate_bps(ep->fx) / 1000.0;
    }
    const bool up = ep->sess.state == kUp;
    out->relay = up && ep->sess.via_relay ? 1 : 0;
    out->lan = up && !ep->sess.via_relay && zn::is_lan(ep->sess.addr.ip) ? 1 : 0;
}

extern "C" int zn_ep_identity_public(zn_ep* ep, uint8_t out[32]) {
    if (out == nullptr) return -1;
    std::memset(out, 0, 32);
    if (ep == nullptr) return -1;
    std::lock_guard<std::recursive_mutex> hold(ep->lock);
    if (ep->stopping) return -1;
    std::memcpy(out, ep->ident.ed_public, 32);
    return 0;
}
