// The rumble routers: they follow the controller in use and send rumble only to a controller
// that was moved on purpose, so that a resting stick's drift never claims it.
#include <cstdlib>
#include <limits>

#include "pad_block.h"

namespace desk {
namespace {

// All four limits are squared lengths, compared without taking a root; a stick shorter than 4915
// never counts as moved.
constexpr int64_t kStickMin2 = 4915LL * 4915;  // 24 157 225
// Tested with >, so the shortest step that passes is exactly 983 (966 289).
constexpr int64_t kMoveMin2 = 966288;          // just under 983²
constexpr int64_t kTurn2 = 966289;             // 983²
constexpr int64_t kRestMax2 = 10738728;        // inside 3277

void expire(PadRouter& r, uint64_t now_ms) {
    // A deadline equal to now_ms has already passed.
    if (r.deadline_ms <= now_ms) r.large = r.small = 0;
}

// The 64-bit parameters matter: for x = y = -32768 the sum is 2^31, one more than a 32-bit int
// holds.
int64_t len2(int64_t x, int64_t y) {
    return x * x + y * y;
}

// Triggers: pulled at least to 30 and more than 7 past the reference.
bool trigger_moved(uint8_t value, uint8_t& ref) {
    // The reference stays put during small steps, so a slow pull still adds up. With a reference
    // of 30, 37 is no move and 38 is; letting go to 20 lowers the reference, and 30 then counts
    // again.
    const bool moved = value >= 30 && value > ref + 7;
    if (moved || value < ref) ref = value;
    return moved;
}

bool stick_moved(int16_t x, int16_t y, int16_t& ref_x, int16_t& ref_y, int16_t& rest_x,
                 int16_t& rest_y) {
    const int64_t l2 = len2(x, y);
    const int64_t ref2 = len2(ref_x, ref_y);
    bool moved = false;
    if (l2 >= kStickMin2) {
        const bool away = l2 >= ref2 && len2(int64_t(x) - ref_x, int64_t(y) - ref_y) > kMoveMin2;
        // Against the rest direction, dot <= 0 is a quarter turn or more, and |cross| / |rest| is
        // the stick's distance from the line through rest. With rest (1000, 0), the stick at
        // (5000, 983) gives cross = -983 000, which just counts as turned.
        const int64_t dot = int64_t(x) * rest_x + int64_t(y) * rest_y;
        const int64_t cross = int64_t(x) * rest_y - int64_t(y) * rest_x;
        // |cross| < 2^31, so its square stays below 2^62.
        const bool turned = (rest_x != 0 || rest_y != 0) &&
                            (dot <= 0 || cross * cross >= len2(rest_x, rest_y) * kTurn2);
        moved = away || turned;
    }
    // A stick falling back pulls its reference along, so the next push is measured from the lowest
    // point reached.
    if (moved || l2 < ref2) ref_x = x, ref_y = y;
    // Up to the rest limit the rest position follows drift; beyond it, only a real move replaces
    // it.
    if (moved || l2 <= kRestMax2) rest_x = x, rest_y = y;
    return moved;
}

void reset_input(PadBlock& b) {
    b.input = PadRouter{.id = 1};
    rr_controller(b.input, b.device, b.device_rumble != 0, 0);
    // Must follow rr_controller, which clears these states when the device differs. Starting from
    // the raw state keeps an already held button from counting as a press.
    b.input.current = b.input.reference = b.input.rest = b.raw;
}

uint64_t new_pad_id(uint64_t last, uint64_t now_ms) {
    // Skips the multiplication where it would overflow. Ids keep rising even if the clock stands
    // still: now 5 with last 5000 gives 5001. Zero is avoided because it marks a router that is
    // off.
    uint64_t id = now_ms > std::numeric_limits<uint64_t>::max() / 1000 ? now_ms : now_ms * 1000;
    if (id <= last) id = last + 1;
    return id == 0 ? 1 : id;
}

}  // namespace

void rr_controller(PadRouter& r, uint64_t device, bool can_rumble, uint64_t now_ms) {
    const bool other = device != r.device;
    if (other || (!can_rumble && r.target != 0)) {
        expire(r, now_ms);
        r.target = 0;
    }
    if (other) r.current = r.reference = r.rest = PadState{};
    r.device = device;
    r.can_rumble = can_rumble ? 1 : 0;
}

int rr_input(PadRouter& r, uint64_t device, const PadState& s, uint64_t now_ms) {
    if (r.id == 0 || device != r.device) return 0;
    const uint16_t pressed = uint16_t(s.buttons & ~r.current.buttons);
    r.current = s;
    bool moved = pressed != 0;
    // The |= evaluates its right side even when moved is already true, so each reference is
    // updated on every report.
    moved |= trigger_moved(s.left_trigger, r.reference.left_trigger);
    moved |= trigger_moved(s.right_trigger, r.reference.right_trigger);
    moved |= stick_moved(s.left_x, s.left_y, r.reference.left_x, r.reference.left_y, r.rest.left_x,
                         r.rest.left_y);
    moved |= stick_moved(s.right_x, s.right_y, r.reference.right_x, r.reference.right_y,
                         r.rest.right_x, r.rest.right_y);
    if (!moved) return 0;
    expire(r, now_ms);
    // A move on a controller without rumble still returns 1, but leaves no target.
    r.target = r.can_rumble != 0 ? device : 0;
    return 1;
}

void rc_gate(PadBlock& b, bool open, uint64_t now_ms) {
    b.gate = open ? 1 : 0;
    if (!open || b.session == 0 || b.input_allowed == 0) {
        pad_retire(b);
        reset_input(b);
        return;
    }
    if (b.host_rumble == 0) {
        pad_retire(b);
    } else if (b.pad.id == 0) {
        const uint64_t id = new_pad_id(b.last_id, now_ms);
        b.last_id = id;
        b.pad = PadRouter{.id = id};
        rr_controller(b.pad, b.device, b.device_rumble != 0, now_ms);
        // The new router inherits the baseline and target that input kept up, so a controller
        // already claimed needs no second move. Copied after rr_controller, which may clear them.
        b.pad.current = b.input.current;
        b.pad.reference = b.input.reference;
        b.pad.rest = b.input.rest;
        b.pad.target = b.input.target;
    }
}

void pad_retire(PadBlock& b) {
    // With no pad in place, the id and session retired last are kept.
    if (b.pad.id != 0) {
        b.retired = b.pad.id;
        b.retired_session = b.session;
    }
    b.pad = PadRouter{};
    b.rumble_on_sent = 0;
}

void pad_block_reset(PadBlock& b) {
    pad_retire(b);
    reset_input(b);
}

void pad_drop_targets(PadBlock& b, uint64_t now_ms) {
    for (PadRouter* r : {&b.pad, &b.input}) {
        if (r->id == 0) continue;
        expire(*r, now_ms);
        r->target = 0;
    }
}

bool pad_idle(const PadState& s) {
    auto calm = [](int16_t v) { return v >= -4915 && v <= 4915; };
    return s.buttons == 0 && s.left_trigger <= 29 && s.right_trigger <= 29 && calm(s.left_x) &&
           calm(s.left_y) && calm(s.right_x) && calm(s.right_y);
}

}  // namespace desk
