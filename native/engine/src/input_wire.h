#pragma once
// Input frames (type 3, viewer to host): the first event number, the unacknowledged events oldest
// first, then the newest pointer position and, while the controller channel is active, the newest
// controller state as trailers. Input acknowledgements (type 9, host to viewer): the next event
// number the host expects. Little-endian throughout.
#include <cstddef>
#include <cstdint>

#include "zn/zn.h"

namespace zn {

constexpr size_t kInputMaxBody = 900;
constexpr size_t kInputMinBody = 5;  // first_seq and the count
constexpr size_t kInputMaxPerFrame = 40;
constexpr size_t kInputAckLen = 4;
constexpr size_t kInputPayloadMax = 12;

enum InputKind : uint8_t {
    kInButton = 1,
    kInScroll = 2,
    kInKey = 3,
    kInChar = 4,
    kInMove = 5,
    kInPad = 6,
};

// One event as it travels: its kind and the payload bytes after the kind byte.
struct InputItem {
    uint8_t kind;
    uint8_t len;
    uint8_t payload[kInputPayloadMax];
};

// The controller trailer: sticks and triggers are state, sent unacknowledged.
struct PadTrailer {
    uint16_t seq;
    int16_t left_x, left_y, right_x, right_y;
    uint8_t left_trigger, right_trigger;
};

// A kind-6 event: a button change or a trigger crossing, numbered like every event.
struct PadEvent {
    uint16_t buttons;
    uint8_t left_trigger, right_trigger;
    uint16_t seq;
};

struct InputFrame {
    uint32_t first_seq;
    uint8_t count;   // as the frame declares it
    uint8_t n_read;  // events read: fewer than count when an unknown kind or a cut event ended it
    InputItem events[255];
    bool has_pointer;
    uint16_t x, y;
    bool has_pad;
    PadTrailer pad;
};

// Payload bytes of a kind; 0 for a kind outside 1..6.
size_t input_payload_len(uint8_t kind);

// False for a body shorter than kInputMinBody, which carries nothing. Otherwise reads the events
// in order; an unknown kind or a payload past the end stops the reading there (the events before
// it stand, and no trailer is read). A pointer marker of 1 with its four bytes is a position; a
// pad marker of 1 with its twelve bytes is a controller state; anything else is no trailer.
bool parse_input_frame(const uint8_t* body, size_t len, InputFrame* out);
// Writes n_read events (count is ignored) and the trailers; 0 when they would pass cap.
size_t write_input_frame(const InputFrame& f, uint8_t* out, size_t cap);

// The viewer's record of a discrete event or relative move (types 1 to 5); false for other types.
// Coordinates keep their low 16 bits; amounts outside the 16-bit range are held at its ends.
bool input_item_of(const InputEvent& ev, InputItem* out);
// What the host hands to on_input for an item of kind 1 to 5.
InputEvent input_event_of(const InputItem& item);
InputItem pad_item_of(const PadEvent& ev);
PadEvent pad_event_of(const InputItem& item);

}  // namespace zn
