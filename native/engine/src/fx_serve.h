#pragma once
// Internals shared by the files of file transfer's pulls and serving. Fx lock held unless a
// function says otherwise.
#include <cstddef>
#include <cstdint>

#include "fx.h"

namespace zn::fx {

// Queues one frame on the endpoint's control queue (dropped when length + 3 exceeds 1,165
// bytes). Engine thread, endpoint lock held.
void fx_send(zn_ep* ep, uint8_t type, const uint8_t* payload, size_t len);
// Frames 15 (request) and 19 (cancel) of a pull. Engine thread, endpoint lock held.
void send_pull_request(zn_ep* ep, uint32_t offer, uint32_t item, uint64_t from, uint64_t to);
void send_cancel(zn_ep* ep, uint32_t offer, uint32_t item);

// ---- the offering side

// The live (not withdrawn) local offer with the id, or nullptr.
Offer* live_offer_locked(zn_fx* fx, uint32_t id);
// Whether the offer's listing may be read: built, and no build under way.
inline bool listing_ready(const Offer& o) { return !o.building && o.listing_state == kListingBuilt; }
// The file-transfer rate, bit/s.
inline double rate_locked(const zn_fx* fx) { return fx->rc.rate; }
// The bytes of the read-ahead the I/O thread keeps queued at most.
uint64_t read_ahead_limit_locked(const zn_fx* fx);
// Below this many queued bytes sending signals the I/O thread to read on.
uint64_t refill_point_locked(const zn_fx* fx);
// A frame 15 of the peer. Engine thread, endpoint lock held (takes the fx lock).
void on_pull_request(zn_ep* ep, const uint8_t* body, size_t len, uint64_t now);
// A frame 19 of the peer: queued requests and records of the offer and item (or every item) go.
void cancel_queued_locked(zn_fx* fx, uint32_t offer, uint32_t item);
// Drops queued requests and records of offers that are no longer live.
void drop_orphans_locked(zn_fx* fx);
// Empties both queues.
void clear_queues_locked(zn_fx* fx);
// Starts the I/O thread; false when it cannot be started.
bool io_start(zn_fx* fx);
// Progress reports to on_fx_sent, at most every 250 ms. Engine thread, endpoint lock held;
// takes the fx lock and calls back without it.
void report_progress(zn_ep* ep, uint64_t now);

// ---- the pulling side

// Releases the ring and clears the slot.
void free_slot(PullSlot& s);
// A chunk frame (offset, last flag, n data bytes) for every matching open slot.
void pull_chunk_locked(zn_fx* fx, uint32_t offer, uint32_t item, uint64_t offset, bool last,
                       const uint8_t* data, size_t n, uint64_t now);
// An error frame of the peer: code into every matching slot without an error.
void pull_error_received_locked(zn_fx* fx, uint32_t offer, uint32_t item, int32_t code);
// The session ended: every slot in use without an error gets error 20.
void pulls_session_end_locked(zn_fx* fx);
// The allow mask narrowed: open pulls whose mask is 0 or outside lose their data and get
// error 5 and a cancel.
void pulls_allow_changed_locked(zn_fx* fx);
// The requesting step of every slot. Engine thread, endpoint lock held.
void pulls_tick_locked(zn_fx* fx, uint64_t now, uint64_t rtt);

}  // namespace zn::fx
