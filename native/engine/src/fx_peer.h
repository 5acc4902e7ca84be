#pragma once
// The "fx" capability control. Engine thread, endpoint lock held.
#include <cstdint>

#include "ep.h"

namespace zn::fx {

// A received control "fx": the peer has file transfer when the value reads as a decimal integer
// above 0.
void on_peer_control(zn_ep* ep, const char* value);
// While a session is up, queues "fx" = "1" once more than 5 s passed since the last one (the
// first goes out when the session comes up; fx_session notes its time).
void capability_timer(zn_ep* ep, uint64_t now);

}  // namespace zn::fx
