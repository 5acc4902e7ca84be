#pragma once
// The hosted session's start and end as the session callback carries them out, on the engine
// thread with the endpoint lock held.
#include "engine/native/state.h"

namespace engine {

// Who the viewer is, the session's rights, its pair, the block list checked again, the address
// mode told; then the status published.
void session_started(HostShared& shared);
// Every trace of the session and the pending requests cleared (without events), input and the
// clipboard allowed again; then the status published.
void session_ended(HostShared& shared);

}  // namespace engine
