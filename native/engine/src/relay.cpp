// Relay bindings: binds and the relay's answers for the session and the request slots, the
// periodic re-binds, and the viewer's move of its session to the relay when that is much closer.
#include <cstring>

#include "admission.h"
#include "rendezvous.h"
#include "repair.h"
#include "rtt_trace.h"
#include "rv_client.h"
#include "status_texts.h"

namespace zn {
namespace {

constexpr uint64_t kBindEvery = 300 * kMs;
constexpr uint64_t kRebindEvery = 10 * kSec;
constexpr uint64_t kSampleWithin = 2 * kSec;
constexpr uint64_t kMoveCheckEvery = 1 * kSec;
constexpr uint64_t kMoveSettle = 3 * kSec;
constexpr double kMoveMinDirectUs = 20'000;
constexpr double kMoveMaxDirectUs = 1e11;

uint8_t own_role(const zn_ep* ep) { return ep->is_host() ? rv::kRoleHost : rv::kRoleViewer; }

bool relay_allowed(const zn_ep* ep) { return ep->cfg.route_mode != ZN_ROUTE_DIRECT; }

void take_sample(RelayRecord& r, uint64_t now) {
    if (r.last_bind_us == 0 || now - r.last_bind_us >= kSampleWithin) return;
    const double sample = static_cast<double>(now - r.last_bind_us);
    if (!r.have_rtt) {
        r.rtt_avg_us = r.rtt_min_us = sample;
        r.have_rtt = true;
        return;
    }
    r.rtt_avg_us = 0.7 * r.rtt_avg_us + 0.3 * sample;
    if (sample < r.rtt_min_us) r.rtt_min_us = sample;
}

// The record a relay answer belongs to: the session or a slot, bound at that relay.
zn_peer* record_for(zn_ep* ep, const Ip4Addr& from, uint64_t conn_id, uint8_t* role) {
    auto matches = [&](const zn_peer& p) {
        return p.conn_id == conn_id && p.relay.present && p.relay.addr == from;
    };
    if (ep->sess.state != kIdle && matches(ep->sess)) {
        *role = own_role(ep);
        return &ep->sess;
    }
    if (!ep->is_host()) return nullptr;
    zn_peer* slot = pending_find(ep, conn_id);
    if (slot == nullptr || !matches(*slot)) return nullptr;
    *role = rv::kRoleHost;
    return slot;
}

void session_binds(zn_ep* ep, uint64_t now) {
    zn_peer& s = ep->sess;
    if (!s.relay.present || !relay_allowed(ep)) return;
    const uint64_t since = now - s.relay.last_bind_us;
    if (s.relay.confirmed) {
        if (s.state == kUp && since >= kRebindEvery) relay_bind_send(ep, s, own_role(ep), now);
        return;
    }
    const bool binding_state = s.state == kHelloSent || s.state == kAnswered || s.state == kUp;
    if (!ep->is_host() && binding_state && (s.relay.last_bind_us == 0 || since >= kBindEvery))
        relay_bind_send(ep, s, rv::kRoleViewer, now);
}

bool move_wanted(zn_ep* ep, uint64_t now) {
    const zn_peer& s = ep->sess;
    const RelayRecord& r = s.relay;
    const RttState& rtt = ep->st.rtt;
    return rtt.have_sample && rtt.have_min && now - ep->st.live.phase_start_us > kMoveSettle &&
           rtt.min_us >= kMoveMinDirectUs && rtt.min_us <= kMoveMaxDirectUs &&
           r.rtt_min_us < rtt.min_us / 3;
}

void relay_move(zn_ep* ep, uint64_t now) {
    zn_peer& s = ep->sess;
    RelayRecord& r = s.relay;
    const uint32_t route = ep->cfg.route_mode;
    if (ep->is_host() || route == ZN_ROUTE_DIRECT || route == ZN_ROUTE_RELAY || s.state != kUp ||
        s.via_relay || !r.present || !r.confirmed || !r.have_rtt) {
        return;
    }
    if (r.move_check_us != 0 && now - r.move_check_us < kMoveCheckEvery) return;
    r.move_check_us = now;
    if (!move_wanted(ep, now)) return;
    const double relay_ms = r.rtt_min_us / 1000.0;
    const double direct_ms = ep->st.rtt.min_us / 1000.0;
    zn_log("sess", "relay is %.1f ms away vs %.1f ms to the host: moving the session through it",
           relay_ms, direct_ms);
    s.addr = r.addr;
    s.via_relay = true;
    ep->st.pace.route_change_us = now;
    repair_route_changed(ep);
    rtt_trace_route(ep, "relay_preferred");
    status(ep, 6, kTextRelayCloser, relay_ms, direct_ms);
}

}  // namespace

void relay_send_bind(zn_ep* ep, zn_peer* peer, const Ip4Addr& relay, uint64_t conn_id,
                     uint8_t role, const uint8_t ticket[32], const uint8_t token[16]) {
    rv::Bind b;
    b.conn_id = conn_id;
    b.role = role;
    std::memcpy(b.ticket.data(), ticket, 32);
    std::memcpy(b.token.data(), token, 16);
    rv_send(ep, peer, relay, b);
}

void relay_bind_send(zn_ep* ep, zn_peer& p, uint8_t role, uint64_t now) {
    if (!p.relay.present) return;
    relay_send_bind(ep, &p, p.relay.addr, p.conn_id, role, p.relay.ticket, p.relay.token);
    p.relay.last_bind_us = now;
}

void relay_on_answer(zn_ep* ep, const Ip4Addr& from, std::span<const uint8_t> d, uint64_t now) {
    rv::RelayAnswer a;
    if (!rv::decode(d, a) || a.conn_id == 0) return;
    uint8_t role = 0;
    zn_peer* p = record_for(ep, from, a.conn_id, &role);
    if (p == nullptr) {
        refused_relay_on_answer(ep, from, a, now);
        return;
    }
    RelayRecord& r = p->relay;
    r.confirmed = true;
    take_sample(r, now);
    if (a.token && std::memcmp(a.token->data(), r.token, sizeof r.token) != 0) {
        std::memcpy(r.token, a.token->data(), sizeof r.token);
        relay_bind_send(ep, *p, role, now);
    }
}

void relay_timers(zn_ep* ep, uint64_t now) {
    session_binds(ep, now);
    relay_move(ep, now);
}

}  // namespace zn
