#pragma once
// The request queue's side of the host: the admission guard, the arrival and departure of queued
// requests, and their retirement when the host stops. What the host start installs.
//
// Until requests can be shown to the user, the guard keeps the engine's own rule (a requester who
// proved the password gets in; the others are queued), every queued request is declined at once,
// and nothing is kept of it.
#include <cstdint>

#include "zn/zn.h"

namespace engine {
struct HostShared;
}

namespace engine::incoming {

// Admission guard: 0, the engine's own rule.
int admit(void* user, const PeerInfo* peer);
// A request entered the engine's queue: 0 declines it.
int on_incoming(void* user, const RequestRecord* request);
// A request left the engine's queue.
void on_gone(void* user, uint64_t request_id, uint32_t code);
// The host stops: the requests it holds are retired.
void retire(HostShared& shared);

}  // namespace engine::incoming
