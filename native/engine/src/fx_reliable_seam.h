#pragma once
// Where file transfer meets the reliable-message channel, which carries offer announcements as
// message kind 5. Endpoint lock held.
#include <cstddef>
#include <cstdint>

#include "ep.h"

namespace zn::fx {

constexpr int kAnnouncementKind = 5;

// Hands a written announcement to the reliable channel, replacing whatever message is still
// under way there. 0 when the channel took it; -1 when no channel can carry it.
int send_announcement(zn_ep* ep, const uint8_t* data, size_t len);

// File transfer was narrowed: an announcement being received is given up (fragments of any offer
// announced before now are refused from here on), and an announcement being sent is dropped
// from the outbox together with its queued fragments.
void purge_announcements(zn_ep* ep);

// Removes every queued entry of the four send queues that match accepts, lowering the queues'
// byte and packet counts; returns how many went.
size_t remove_queued(zn_ep* ep, bool (*match)(const QEntry& e, const void* ctx), const void* ctx);

// A completed kind-5 message: parsed, logged, recorded and, when accepted, handed to
// on_fx_offer. Engine thread.
void on_announcement(zn_ep* ep, const uint8_t* data, size_t len);

}  // namespace zn::fx
