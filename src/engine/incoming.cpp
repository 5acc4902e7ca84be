// The request queue's callbacks while no request can be shown: the engine's own admission rule,
// and every queued request declined.
#include "engine/incoming.h"

namespace engine::incoming {

int admit(void*, const PeerInfo*) {
    return 0;
}

int on_incoming(void*, const RequestRecord*) {
    return 0;
}

void on_gone(void*, uint64_t, uint32_t) {}

void retire(HostShared&) {}

}  // namespace engine::incoming
