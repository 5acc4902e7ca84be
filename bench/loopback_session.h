#pragma once
// Two endpoints of one process on loopback brought up by hand, with the same keys, as a handshake
// would leave them: the benchmarks measure media, not the key exchange.
#include <cstdint>
#include <mutex>

#include "ep.h"
#include "session.h"

namespace bench {

inline void bring_up(zn_ep* ep, uint16_t peer_port, const zn::SessionKeys& keys,
                     uint64_t conn = 0x5eed) {
    std::lock_guard<std::recursive_mutex> hold(ep->lock);
    ep->sess.conn_id = conn;
    ep->sess.addr = zn::Ip4Addr{0x7f000001, peer_port};
    ep->sess.keys = keys;
    ep->sess.keys_ready = true;
    zn::sess_up(ep, ep->now());
}

}  // namespace bench
