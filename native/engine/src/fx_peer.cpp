// Whether the peer has file transfer: the "fx" capability control, sent at session start and
// every 5 s after, and what the peer's tells us.
#include <cstdlib>
#include <mutex>

#include "control.h"
#include "fx.h"
#include "fx_peer.h"
#include "peer.h"

namespace zn::fx {

constexpr uint64_t kCapabilityEveryUs = 5'000'000;

void on_peer_control(zn_ep* ep, const char* value) {
    ep->peer_has_fx = value != nullptr && std::strtoll(value, nullptr, 10) > 0;
}

void capability_timer(zn_ep* ep, uint64_t now) {
    if (ep->sess.state != kUp || now - ep->fx_control_us <= kCapabilityEveryUs) return;
    send_control(ep, "fx", "1");
    ep->fx_control_us = now;
}

}  // namespace zn::fx

extern "C" int zn_fx_peer(zn_ep* ep) {
    if (ep == nullptr) return 0;
    std::lock_guard<std::recursive_mutex> hold(ep->lock);
    return ep->fx != nullptr && ep->sess.state == zn::kUp && ep->peer_has_fx ? 1 : 0;
}
