#pragma once
// Loss repair and receive reports. The viewer notes what went missing, asks for it again in
// NACK packets (and guesses the lost tail of a stuck video frame), and reports every 20 ms what
// it received and how long packets queued. The host resends from its repair ring and turns the
// reports into loss, parity and delivery figures for the rate controller. Engine thread,
// endpoint lock held.
#include <cstddef>
#include <cstdint>

#include "ep.h"

namespace zn {

constexpr uint8_t kPacketNack = 0x8a;
constexpr size_t kReportLen = 58;
constexpr size_t kMaxNackBatch = 180;

// Viewer: bookkeeping of one data packet that opened (send_time: its first four plaintext bytes).
void loss_on_packet(zn_ep* ep, uint64_t pn, uint32_t send_time, uint64_t now);
// Viewer: a packet rebuilt from parity is no longer awaited.
void loss_strike(zn_ep* ep, uint64_t pn);
// Viewer, each turn of a session: NACKs and the tail ask, then the report when 20 ms passed.
void nack_timer(zn_ep* ep, uint64_t now);
void report_timer(zn_ep* ep, uint64_t now);
// Builds and sends one NACK packet for count numbers (at most 180).
void nack_send(zn_ep* ep, const uint64_t* pns, size_t count);
// Viewer: the session moved to another route; figures of the old one no longer hold.
void repair_route_changed(zn_ep* ep);

// Host: a NACK datagram (type 0x8a).
void nack_receive(zn_ep* ep, const Ip4Addr& from, const uint8_t* data, size_t len, uint64_t now);
// Host: a receive report frame (type 4).
void on_report_frame(zn_ep* ep, const uint8_t* body, size_t len, uint64_t now);

// The tail ask's guess: numbers after the highest received for the lost end of a frame.
// Returns how many were written to out (at most max).
size_t tail_guess(const zn_ep* ep, uint64_t now, uint64_t* out, size_t max);

}  // namespace zn
