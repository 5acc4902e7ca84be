#pragma once
// The input channel's per-session state: the viewer's queue of unacknowledged events with its
// pointer and controller state, and the host's expected number and controller view. Plain data,
// so that the session reset's value-initialisation clears it.
#include <cstdint>

#include "input_wire.h"
#include "pad.h"
#include "zn/zn.h"

namespace zn {

constexpr uint32_t kInputQueueLen = 64;

struct InputQueued {
    InputItem item;
    bool sent;
    uint32_t seq;
};

struct InputTx {
    // Ring of unacknowledged events, oldest at head.
    InputQueued queue[kInputQueueLen];
    uint32_t head;
    uint32_t count;
    uint32_t next_seq;
    // Pointer: state, not events; only the newest position travels.
    bool has_pos;
    bool pos_changed;
    uint16_t x, y;
    uint64_t pos_us;
    uint64_t queue_frame_us;  // last frame that carried queued events
    uint64_t frame_us;        // last input frame built
    // Controller, switched on by the host's "pad" control.
    bool pad_on;
    PadState pad;
    uint16_t pad_seq;
    bool pad_changed;
    uint64_t pad_trailer_us;
    uint64_t pad_neutral_us;  // when the state last became neutral
    PadState pad_queued;      // the state of the last queued kind-6 event
    uint64_t pointer_trailers;
    uint64_t pad_trailers;
};

struct InputRx {
    uint32_t expected;
    bool seen;  // the packet being read had an input frame with events: it gets an acknowledgement
    bool have_pos;
    uint16_t x, y;
    uint64_t pos_pn;  // the data packet of the last applied position
    PadRx pad;
};

}  // namespace zn
