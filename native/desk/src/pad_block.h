#pragma once
// The viewer's pad block: the two rumble routers, the pad id and the rumble applied to the
// controller. Plain data and the rules that change it, each taking the time in ms; the caller
// holds the context's controller mutex.
#include <cstdint>
#include <string_view>
#include <vector>

#include "zn/zn.h"

namespace desk {

struct PadRouter {
    uint64_t id = 0;  // the pad id (pad router), 1 for the input router; 0 = off
    uint64_t device = 0;
    uint64_t target = 0;  // rumble target device; 0 = none
    uint64_t deadline_ms = 0;
    uint32_t last_seq = 0;
    int32_t seq_known = 0;
    int32_t can_rumble = 0;
    uint8_t large = 0, small = 0;
    PadState current{}, reference{}, rest{};
};

struct AppliedRumble {
    uint64_t target = 0;
    uint8_t large = 0, small = 0;
    uint32_t remaining_ms = 0;
    uint64_t pad = 0;
    uint64_t deadline_ms = 0;
};

struct PadBlock {
    PadRouter pad;
    PadRouter input{.id = 1};
    uint64_t session = 0;
    uint64_t last_id = 0;
    uint64_t device = 0;
    uint64_t retired = 0;
    uint64_t retired_session = 0;
    uint64_t rumble_on_ms = 0;
    int32_t input_allowed = 0;
    int32_t host_rumble = 0;
    int32_t device_rumble = 0;
    int32_t rumble_on_sent = 0;
    int32_t gate = 0;
    PadState raw{};
    AppliedRumble applied;
};

struct RumbleOrder {
    uint64_t pad = 0;
    uint32_t seq = 0;
    uint8_t large = 0, small = 0;
    uint32_t ms = 0;
};

// A command for the controller hub; a stop is strengths 0 for 0 ms.
struct RumbleCommand {
    uint64_t target = 0;
    uint8_t large = 0, small = 0;
    uint32_t ms = 0;
};

// A control to send: "rumble-off" or "rumble-on" with the pad id, under `session`.
struct PadAnnouncement {
    const char* name = nullptr;
    uint64_t pad = 0;
    uint64_t session = 0;
};

void rr_controller(PadRouter& r, uint64_t device, bool can_rumble, uint64_t now_ms);
// 1 when the input was significant.
int rr_input(PadRouter& r, uint64_t device, const PadState& state, uint64_t now_ms);
void rc_gate(PadBlock& b, bool open, uint64_t now_ms);
// The pad router's id (if any) to be announced as retired; the router cleared, "rumble-on" not
// sent.
void pad_retire(PadBlock& b);
// The pad router retired and cleared, "rumble-on" not sent, the input router reset.
void pad_block_reset(PadBlock& b);
// Keyboard or mouse input: the routers stop steering rumble until the controller moves again.
void pad_drop_targets(PadBlock& b, uint64_t now_ms);

// Exactly five decimal numbers separated by single spaces, each within its range.
bool parse_rumble_order(std::string_view text, RumbleOrder& out);
// Takes an order for the current pad id with a newer sequence.
void take_rumble_order(PadBlock& b, const RumbleOrder& order, uint64_t now_ms);
void take_rumble_cap(PadBlock& b, bool can);

// What the controller must play or stop to match the wanted rumble; records it as applied.
std::vector<RumbleCommand> plan_rumble(PadBlock& b, uint64_t now_ms);
// The next announcement due, or one with no name.
PadAnnouncement next_announcement(PadBlock& b, uint64_t now_ms);

// No button, both triggers at most 29, every stick axis within -4915..4915.
bool pad_idle(const PadState& s);

}  // namespace desk
