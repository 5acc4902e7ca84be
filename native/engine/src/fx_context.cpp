// The file-transfer context's life, its session and the register of the peer's offers.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

#include "ep.h"
#include "fx.h"
#include "fx_save.h"
#include "fx_serve.h"

namespace zn::fx {

zn_fx* fx_new(zn_ep* ep) {
    zn_fx* fx = new (std::nothrow) zn_fx;
    if (fx == nullptr) return nullptr;
    try {
        fx->peer_offers.reserve(kRegisterMax);
    } catch (const std::bad_alloc&) {
        delete fx;
        return nullptr;
    }
    fx->ep = ep;
    fx->user = ep->cfg.user;
    fx->on_busy = ep->cfg.on_fx_busy;
    const char* trace = std::getenv("ZENTRA_FX_TRACE");
    fx->trace = trace != nullptr && std::strcmp(trace, "1") == 0;
    rate_reset(fx->rc);
    feedback_reset(fx->fb);
    trace_reset(fx->fx_trace, 0, 0);
    if (!io_start(fx)) {
        delete fx;
        return nullptr;
    }
    return fx;
}

void fx_stop(zn_fx* fx) {
    if (fx == nullptr) return;
    {
        std::unique_lock<std::mutex> lk(fx->lock);
        fx->stopping = true;
        fx->data.notify_all();
        fx->work.notify_all();
        while (fx->readers_inside > 0) fx->data.wait_for(lk, std::chrono::milliseconds(50));
    }
    if (fx->io.joinable()) fx->io.join();
    saves_stop(fx);  // each save ends at its next state check
}

void fx_free(zn_fx* fx) {
    if (fx == nullptr) return;
    fx_stop(fx);
    delete fx;  // frees every offer (calling the releases), both queues and every ring
}

void fx_session(zn_ep* ep, bool up) {
    ep->peer_has_fx = false;
    if (up) ep->fx_control_us = ep->now();
    zn_fx* fx = ep->fx;
    if (fx == nullptr) return;
    Doomed doomed;
    {
        std::lock_guard<std::mutex> hold(fx->lock);
        if (fx->session_up != up) {
            fx->session_up = up;
            fx->epoch = fx->epoch + 1 == 0 ? 1 : fx->epoch + 1;
        }
        rate_reset(fx->rc);
        feedback_reset(fx->fb);
        trace_reset(fx->fx_trace, fx->bytes_sent, fx->bytes_received);
        if (!up) {
            saves_session_end_locked(fx);
            pulls_session_end_locked(fx);
            clear_queues_locked(fx);
            fx->peer_offers.clear();
            for (auto& o : fx->slots) drop_locked(o, doomed);
        }
    }
    if (!up) fx->data.notify_all();
}

int fx_pull_permission(const zn_fx* fx, uint32_t offer_id, uint32_t* mask) {
    uint32_t m = kAllowAll;
    for (const PeerOffer& p : fx->peer_offers) {
        if (p.id == offer_id) {
            m = p.refused ? 0 : p.mask;
            break;
        }
    }
    if (mask != nullptr) *mask = m;
    return m == 0 || !within(m, fx->allow) ? -5 : 0;
}

bool fx_offer_accept(zn_fx* fx, uint32_t id, const uint32_t* kinds, size_t count) {
    uint32_t mask = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t bit = kind_bit(kinds[i]);
        if (bit == 0) return false;
        mask |= bit;
    }
    std::lock_guard<std::mutex> hold(fx->lock);
    const bool acceptable = id != 0 && count > 0 && mask != 0 && within(mask, fx->allow);
    for (PeerOffer& p : fx->peer_offers) {
        if (p.id != id) continue;
        if (!p.refused && p.mask == mask && acceptable) return true;
        p.refused = true;
        return false;
    }
    if (fx->peer_offers.size() >= kRegisterMax) return false;
    fx->peer_offers.push_back(PeerOffer{id, mask, !acceptable});
    return acceptable;
}

}  // namespace zn::fx
