// The host's controller state: pulses, trigger peaks, the sequence order of trailers and the
// centring of silent sticks.
#include "pad.h"

#include <algorithm>
#include <cstring>

namespace zn {
namespace {

constexpr uint8_t kTriggerRest = kTriggerPulled - 1;

bool newer(const PadRx& p, uint16_t seq) {
    return !p.have_seq || static_cast<int16_t>(static_cast<uint16_t>(seq - p.seq)) > 0;
}

void start_pulse(PadRx& p, int bit, uint64_t now) {
    p.pulse |= 1u << bit;
    p.pulse_us[bit] = now;
}

// A pull past the rest zone starts a pulse at its value; while it pulses, a deeper pull raises
// the peak.
void take_trigger(PadRx& p, int which, uint8_t value, uint64_t now) {
    const int bit = 16 + which;
    if (value > kTriggerRest && p.triggers[which] <= kTriggerRest) {
        start_pulse(p, bit, now);
        p.peak[which] = value;
    } else if ((p.pulse & (1u << bit)) != 0 && value > p.peak[which]) {
        p.peak[which] = value;
    }
    p.triggers[which] = value;
}

void take_triggers(PadRx& p, uint8_t left, uint8_t right, uint64_t now) {
    take_trigger(p, 0, left, now);
    take_trigger(p, 1, right, now);
}

void take_sticks(PadRx& p, const PadTrailer& t) {
    p.sticks[0] = t.left_x;
    p.sticks[1] = t.left_y;
    p.sticks[2] = t.right_x;
    p.sticks[3] = t.right_y;
}

}  // namespace

void pad_take_event(PadRx& p, const PadEvent& ev, uint64_t now) {
    const uint16_t turned_on = static_cast<uint16_t>(ev.buttons & ~p.buttons);
    for (int bit = 0; bit < 16; ++bit) {
        if ((turned_on & (1u << bit)) != 0) start_pulse(p, bit, now);
    }
    p.buttons = ev.buttons;
    if (!newer(p, ev.seq)) return;
    p.seq = ev.seq;
    p.have_seq = true;
    take_triggers(p, ev.left_trigger, ev.right_trigger, now);
}

bool pad_take_trailer(PadRx& p, const PadTrailer& t, uint64_t now) {
    if (p.have_seq && t.seq == p.seq) {
        p.alive = true;
        p.alive_us = now;
        // A button event of this same state may have come first: it carries no sticks, so these
        // are the state's own and must not wait for the next change.
        take_sticks(p, t);
        return false;
    }
    if (!newer(p, t.seq)) return false;
    p.alive = true;
    p.alive_us = now;
    p.seq = t.seq;
    p.have_seq = true;
    take_triggers(p, t.left_trigger, t.right_trigger, now);
    take_sticks(p, t);
    return true;
}

PadState pad_tick(PadRx& p, uint64_t now) {
    for (int bit = 0; bit < 18; ++bit) {
        if ((p.pulse & (1u << bit)) != 0 && now - p.pulse_us[bit] >= kPadPulseUs) p.pulse &= ~(1u << bit);
    }
    if (p.alive && now - p.alive_us > kPadAliveUs) {
        p.alive = false;
        std::memset(p.sticks, 0, sizeof p.sticks);
    }
    PadState s{};
    s.buttons = static_cast<uint16_t>(p.buttons | (p.pulse & 0xffff));
    s.left_trigger = p.triggers[0];
    s.right_trigger = p.triggers[1];
    if ((p.pulse & kPulseLeftTrigger) != 0) s.left_trigger = std::max(s.left_trigger, p.peak[0]);
    if ((p.pulse & kPulseRightTrigger) != 0) s.right_trigger = std::max(s.right_trigger, p.peak[1]);
    s.left_x = p.sticks[0];
    s.left_y = p.sticks[1];
    s.right_x = p.sticks[2];
    s.right_y = p.sticks[3];
    return s;
}

bool pad_is_neutral(const PadState& s) { return pad_same(s, PadState{}); }

bool pad_same(const PadState& a, const PadState& b) {
    return a.buttons == b.buttons && a.left_trigger == b.left_trigger &&
           a.right_trigger == b.right_trigger && a.left_x == b.left_x && a.left_y == b.left_y &&
           a.right_x == b.right_x && a.right_y == b.right_y;
}

}  // namespace zn
