// One turn of the engine: received datagrams by type, then the timers in their fixed order.
#include <sodium.h>

#include "admission.h"
#include "datagram.h"
#include "ep.h"
#include "fx_engine.h"
#include "handshake.h"
#include "input.h"
#include "media.h"
#include "reliable.h"
#include "rendezvous.h"
#include "repair.h"
#include "session.h"

namespace zn {
namespace {

constexpr size_t kMinDatagram = 9;  // type and connection id

bool any_queued(const zn_ep* ep) {
    for (const auto& q : ep->st.queues) {
        if (q.count != 0) return true;
    }
    return false;
}

}  // namespace

void ep_thread_start(zn_ep* ep) {
    if (ep->start_password == nullptr) return;
    // The start password holds request number 1, taken at creation, so a zn_ep_set_password
    // made before this thread got here is newer and wins.
    if (set_password_request(ep, ep->start_password, 1) != 0) {
        zn_log("ep", "argon2id failed");
    }
    std::lock_guard<std::recursive_mutex> hold(ep->lock);
    sodium_free(ep->start_password);
    ep->start_password = nullptr;
}

void ep_receive(zn_ep* ep, const Ip4Addr& from, const uint8_t* data, size_t len, uint64_t now) {
    if (len < kMinDatagram) return;
    const uint8_t type = data[0];
    if (type == 0x01) {
        data_receive(ep, from, data, len, now);
    } else if (type >= 0x40 && type <= 0x7f) {
        hs_receive(ep, from, data, len, now);
    } else if (type == kPacketNack) {
        nack_receive(ep, from, data, len, now);
    } else if (type >= 0x80 && type <= 0xbf) {
        rv_receive(ep, from, data, len, now);
    }
}

void ep_after_receive(zn_ep* ep, uint64_t now) { rtt_after_receive(ep, now); }

void ep_timers(zn_ep* ep, uint64_t now) {
    if (ep->is_host()) {
        if (rv_host_timers(ep, now)) {
            // The lookup of the service's name released the lock and may have taken seconds:
            // calls made meanwhile may have retired the endpoint or stamped later times, so the
            // rest of the turn runs at the time after it.
            if (ep->stopping) return;
            now = ep->now();
        }
        refused_relay_timers(ep, now);
        idle_timer(ep, now);
        fx::fx_timers(ep, now);
        hs_host_timers(ep, now);
    } else {
        fx::fx_timers(ep, now);
        rv_viewer_timers(ep, now);
        hs_viewer_timers(ep, now);
    }
    relay_timers(ep, now);
    loss_and_ping_timer(ep, now);
    media_timers(ep, now);
    input_timers(ep, now);
    if (ep->sess.state == kUp) {
        ro_timer(ep, now);
        pace_and_drain(ep, now);
    }
}

int ep_poll_timeout_ms(zn_ep* ep) {
    int timeout;
    if (ep->sess.state == kUp) {
        timeout = any_queued(ep) ? 1 : 2;
    } else if (ep->sess.state != kIdle) {
        timeout = 20;
    } else if (ep->env_keepalive_us >= 1 && ep->env_keepalive_us <= 999'999) {
        timeout = static_cast<int>(ep->env_keepalive_us / 1000) + 1;
    } else {
        timeout = 1000;
    }
    if (any_slot_used(ep)) timeout = 20;
    return timeout;
}

}  // namespace zn
