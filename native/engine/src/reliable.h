#pragma once
// Reliable messages: one message at a time in each direction, cut into fragments of at most
// 1000 bytes, each acknowledged and resent until acknowledged or until the message is 20 s old.
// Everything here runs under the endpoint lock.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "send_queue.h"

struct zn_ep;

namespace zn {

constexpr size_t kRelFragment = 1000;
constexpr size_t kRelMaxMessage = 1'048'576;
constexpr size_t kRelHeaderLen = 13;  // msg_id u32, kind u8, index u16, count u16, total u32
constexpr size_t kRelAckLen = 6;      // msg_id u32, index u16
constexpr int kRelClip = 1;
constexpr int kRelOffer = 5;
constexpr uint64_t kRelGiveUpUs = 20'000'000;
constexpr size_t kRelRecordsPerTurn = 24;

struct RelFragmentState {
    bool acked;
    bool queued;       // a fragment record waits in the reliable queue
    uint64_t sent_us;  // last handed to the socket; 0 = never
};

struct RelOutbox {
    bool busy;
    uint32_t msg_id;
    uint8_t kind;
    std::unique_ptr<uint8_t[]> data;
    size_t len;
    uint16_t count;
    uint32_t unacked;
    std::unique_ptr<RelFragmentState[]> frags;
    uint64_t accepted_us;
};

struct RelInbox {
    bool in_use;
    uint32_t msg_id;
    uint8_t kind;
    uint16_t count;
    uint32_t total;
    std::unique_ptr<uint8_t[]> buf;  // total + 1 bytes, NUL-terminated on completion
    std::unique_ptr<bool[]> got;
    uint32_t received;
};

struct Reliable {
    uint32_t counter;  // message numbers; never reset, so they grow across sessions
    RelOutbox out;
    RelInbox in;
    bool have_last;
    uint32_t last_done;  // the last message completed
    bool have_given_up;
    uint32_t given_up;  // the newest offer number given up by a revocation
};

// Fragments of a message of len bytes: ceil(len / 1000), 1 for an empty one.
inline uint16_t rel_fragment_count(size_t len) {
    return len == 0 ? 1 : static_cast<uint16_t>((len + kRelFragment - 1) / kRelFragment);
}

// Frees whatever the outbox holds, whatever its state, and takes this message. -1 (outbox left
// empty) when it is longer than 1 MiB or memory runs out. Callers check that a session is up.
int ro_replace(zn_ep* ep, int kind, const uint8_t* data, size_t len);
// As ro_replace, but -2 while the outbox is busy (nothing changes). Writes the number to *id.
int ro_accept_blob(zn_ep* ep, int kind, const uint8_t* data, size_t len, int* id);
// Empties the outbox when it holds a message of this kind; its queued records stay unsent.
void ro_drop_kind(zn_ep* ep, int kind);
// Timer step while a session is up: gives an old message up, queues due fragments.
void ro_timer(zn_ep* ep, uint64_t now);
// The send path took a reliable record: true when it goes out now (its send time is taken).
bool ro_take(zn_ep* ep, const QEntry& e, uint64_t now);

// Frame 14 (acknowledgement) and frame 13 (fragment), either role.
void on_rel_ack_frame(zn_ep* ep, const uint8_t* body, size_t len);
void on_rel_frame(zn_ep* ep, const uint8_t* body, size_t len);

// Messages of this kind numbered up to the given-up number (raised to the last completed one
// and to the one in the inbox) are refused from now on; the inbox's message of this kind goes.
void rel_revoke_inbox(zn_ep* ep, int kind, uint32_t given_up, bool valid);

// Session reset: outbox and inbox emptied, the marks of the last completed and given-up numbers
// cleared. Message numbers continue.
void rel_reset(Reliable& r);

}  // namespace zn
