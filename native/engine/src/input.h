#pragma once
// The input channel. The viewer numbers every discrete event, keeps it until the host
// acknowledges it and repeats the whole unacknowledged window in every input frame; the host
// applies only the number it expects next, so nothing is lost or applied twice and nothing waits
// for a round trip. Engine thread or API caller, endpoint lock held.
#include <cstddef>
#include <cstdint>

#include "ep.h"

namespace zn {

// Viewer, session up: queues or merges one event (a full queue drops a discrete event) and
// flushes; a position only updates the pointer state.
void input_queue_event(zn_ep* ep, const InputEvent& ev, uint64_t now);
// Viewer, session up and controller channel on: a new controller state. A button change or a
// trigger crossing the pulled mark becomes a numbered event. False when nothing changed.
bool input_send_pad(zn_ep* ep, const PadState& s, uint64_t now);
// Viewer: builds and queues an input frame when something is due (always, with force, when
// something is to be carried). Only while a session is up.
void input_flush(zn_ep* ep, bool force, uint64_t now);
// Viewer: an input acknowledgement (frame 9) frees the events numbered below it.
void on_input_ack_frame(zn_ep* ep, const uint8_t* body, size_t len);
// Viewer: the host's "pad" control; "xinput" and "uinput" switch the controller channel on,
// anything else off.
void input_pad_control(zn_ep* ep, const char* value);

// Host: an input frame (type 3) carried by data packet pn. Calls on_input_gate, on_input and
// on_pad, so the session may have ended on return.
void on_input_frame(zn_ep* ep, const uint8_t* body, size_t len, uint64_t pn, uint64_t now);
// Host: after all frames of a data packet: the acknowledgement, when an input frame of it had
// events.
void input_after_packet(zn_ep* ep);
// Host: pulses, silent sticks, and on_pad when the reported state changed.
void host_pad_tick(zn_ep* ep, uint64_t now);

// Each turn of a session: the viewer's unforced flush, the host's controller tick.
void input_timers(zn_ep* ep, uint64_t now);

}  // namespace zn
