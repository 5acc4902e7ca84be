#pragma once
// The host's view of the viewer's game controller. Button presses and trigger pulls are held for
// at least 40 ms, so that a press shorter than the host's sampling is still seen; sticks centre
// when the controller's trailers stop for more than 300 ms. Pure state, time as a parameter.
#include <cstdint>

#include "input_wire.h"
#include "zn/zn.h"

namespace zn {

constexpr uint64_t kPadPulseUs = 40'000;
constexpr uint64_t kPadAliveUs = 300'000;
constexpr uint8_t kTriggerPulled = 30;  // a trigger at or above this is pulled
constexpr uint32_t kPulseLeftTrigger = 1u << 16;
constexpr uint32_t kPulseRightTrigger = 1u << 17;

struct PadRx {
    uint16_t buttons;
    uint8_t triggers[2];  // left, right
    int16_t sticks[4];    // left x, left y, right x, right y
    uint16_t seq;         // the last applied pad sequence
    bool have_seq;
    bool alive;
    uint64_t alive_us;
    uint32_t pulse;  // 16 buttons, then the left and right trigger
    uint64_t pulse_us[18];
    uint8_t peak[2];
};

// A kind-6 event: buttons that turn on start their pulse; the triggers are taken only from a pad
// sequence newer than the last applied one.
void pad_take_event(PadRx& p, const PadEvent& ev, uint64_t now);
// A controller trailer. Returns true when its sequence is newer (the viewer is active); the same
// sequence keeps the controller alive and gives its sticks, an older one is ignored.
bool pad_take_trailer(PadRx& p, const PadTrailer& t, uint64_t now);
// Ends pulses 40 ms old, centres the sticks of a controller silent for over 300 ms, and returns
// the state to report: the stored one with pulsing buttons held and pulsing triggers at their peak.
PadState pad_tick(PadRx& p, uint64_t now);

bool pad_is_neutral(const PadState& s);
bool pad_same(const PadState& a, const PadState& b);

}  // namespace zn
