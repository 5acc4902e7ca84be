#pragma once
// The request queue's side of the host: the admission guard, the arrival and departure of queued
// requests, and their retirement when the host stops. What the host start installs; each runs on
// the engine thread with the endpoint lock held, except retire.
#include <cstdint>

#include "zn/zn.h"

namespace engine {
struct HostShared;
}

namespace engine::incoming {

// Admission guard: -1 refuses (blocked, no host, or not the helper a remote-help host expects),
// 0 lets the engine go on (the password gets in, others are asked), 1 admits with a device
// grant's rights.
int admit(void* user, const PeerInfo* peer);
// A request entered the engine's queue: -1 queued for the user's answer and published, 0 refused
// (blocked, malformed, or four queued already) with nothing sent.
int on_incoming(void* user, const RequestRecord* request);
// A request left the engine's queue: its window closes, its departure is published, and the
// next head with it.
void on_gone(void* user, uint64_t request_id, uint32_t code);
// The host stops: the running flag clears and every queued request is reported cancelled, in
// queue order, each after its window was closed.
void retire(HostShared& shared);

}  // namespace engine::incoming
