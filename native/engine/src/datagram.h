#pragma once
// The datagram layer: receive dispatch, sealed data packets, the send queues with their pacing
// and drain, and the one raw send path. Engine thread, endpoint lock held.
#include <cstdint>

#include "ep.h"

namespace zn {

// Frame types inside data packets.
enum FrameType : uint8_t {
    kFrameVideo = 1,
    kFrameAudio = 2,
    kFrameInput = 3,
    kFrameReport = 4,
    kFramePing = 5,
    kFramePong = 6,
    kFrameControl = 7,
    kFrameKeyAsk = 8,
    kFrameInputAck = 9,
    kFrameClose = 10,
    kFrameText = 12,
    kFrameReliable = 13,
    kFrameReliableAck = 14,
    kFrameFileFirst = 15,
    kFrameFileLast = 19,
};

constexpr uint8_t kPacketData = 0x01;
constexpr uint8_t kPacketRelayBind = 0x88;
constexpr size_t kMinDataPacket = kDataHeaderLen + 4 + 16;

// The one path by which every datagram leaves; peer may be NULL for traffic that belongs to no
// record (rendezvous registration). Returns 1 when the socket took every byte.
int tx_raw_ctx(zn_ep* ep, zn_peer* peer, const Ip4Addr& to, const uint8_t* data, size_t len);
// Test loss for data packets (ZENTRA_DROP, read by the first send of the process). Tests set the
// ratio here instead; it holds for every endpoint of the process. A nonzero seed makes the drops
// the same on every run, for tests on virtual time.
void set_drop_ratio(double ratio, uint64_t seed = 0);

// Queues a frame on a queue and wakes the thread; -1 when it does not fit or memory runs out.
int queue_frame(zn_ep* ep, QueueId q, uint8_t type, const uint8_t* body, size_t len,
                bool repairable, uint64_t deadline_us);

// A data packet (type 0x01).
void data_receive(zn_ep* ep, const Ip4Addr& from, const uint8_t* data, size_t len, uint64_t now);
// Seals and sends one data packet for an entry (or resends a kept datagram). The entry stays the
// caller's; control frames taken along from the control queue go back to the pool.
void do_send_packet(zn_ep* ep, QEntry* e, uint64_t now);
// Seals and sends, at once and unqueued, one data packet holding a single frame.
void send_frame_now(zn_ep* ep, uint8_t type, const uint8_t* body, size_t len, uint64_t now);
// Pacing refill and the send drain (session up), then file pacing.
void pace_and_drain(zn_ep* ep, uint64_t now);

}  // namespace zn
