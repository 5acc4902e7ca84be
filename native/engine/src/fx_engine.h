#pragma once
// The endpoint's calls into file transfer: received frames, the per-turn tick, the pacer's
// source of chunk frames, receive accounting, the rate and the counters. Engine thread, endpoint
// lock held (lock order endpoint, then fx), except where a function says otherwise.
#include <cstddef>
#include <cstdint>

#include "ep.h"

namespace zn::fx {

// One received frame of types 15-19 (session up). delay_us: the packet's queueing-delay
// estimate, negative when unknown. False for a frame shorter than its fixed fields, which
// changes nothing and ends the reading of its packet.
bool fx_on_chunk(zn_ep* ep, uint8_t type, const uint8_t* body, size_t len, double delay_us,
                 uint64_t now);
// Every turn while the session is up: the capability control, then fx_tick.
void fx_timers(zn_ep* ep, uint64_t now);
// Requests, re-requests, stalls and cancels of the pulls, feedback and progress reports. rtt:
// the smoothed round trip in µs.
void fx_tick(zn_ep* ep, uint64_t now, uint64_t rtt);
// Writes the next chunk or error frame (head included) into buf; its length, or 0 when there is
// none or cap is 20 bytes or less. At most 1,165 bytes are used.
size_t fx_next(zn_fx* fx, uint8_t* buf, size_t cap);
// A data packet of the session arrived after `missed` skipped packet numbers.
void fx_note_rx(zn_fx* fx, uint32_t missed);
// The file-transfer rate in bit/s. Any thread; takes the fx lock.
double fx_rate_bps(zn_fx* fx);
// Chunk data bytes sent and new bytes received. Any thread; takes the fx lock.
void fx_counts(zn_fx* fx, uint64_t* sent, uint64_t* received);

}  // namespace zn::fx
