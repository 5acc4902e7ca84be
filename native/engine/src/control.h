#pragma once
// Control messages (frame 7, both ways) and text frames (frame 12, received). Engine thread or
// API caller, endpoint lock held.
#include <cstddef>
#include <cstdint>

#include "ep.h"

namespace zn {

constexpr size_t kMaxControlKey = 63;
constexpr size_t kMaxControlValue = 999;  // sent; received values may hold up to 1023 bytes

// Queues one control message while a session is up; a longer key or value is dropped silently.
void send_control(zn_ep* ep, const char* key, const char* value);
// A received control frame: "active" (host) and "fx" are the engine's own; "pad" (viewer) switches
// the controller channel and, like the rest, goes to on_control.
void on_control_frame(zn_ep* ep, const uint8_t* body, size_t len, uint64_t now);
// A received text frame goes to on_clip.
void on_text_frame(zn_ep* ep, const uint8_t* body, size_t len);

}  // namespace zn
