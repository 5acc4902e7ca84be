#pragma once
// The decoder handle, shared by the stream walk (vtd.cpp) and the session building
// (vtd_session.cpp).
#include "desk/grow_buffer.h"
#include "desk/vtd.h"

#include <vector>

namespace desk {

struct vtd {
    platform::VideoBackend* backend = nullptr;
    std::unique_ptr<platform::VideoDecoderSession> session;
    // The last parameter sets seen, whatever their length: a stream whose sets are long must still
    // get a session, and a change anywhere in them must still rebuild it.
    std::vector<uint8_t> sps;
    std::vector<uint8_t> pps;
    bool changed = false;
    GrowBuffer au;  // the access unit, length-prefixed
    vtd_output_fn cb = nullptr;
    void* user = nullptr;
    bool bt601_asked = false;
    bool session_bt601 = false;
};

// Ends the current session and builds one from the stored sets. False on any failure (no session
// then).
bool vtd_build_session(vtd* d);

}  // namespace desk
