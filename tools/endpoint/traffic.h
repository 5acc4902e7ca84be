#pragma once
// Input events and reliable messages for loopback trials. The viewer sends numbered input events
// as fast as the queue's room allows, a clipboard text that replaces one still under way, and a
// blob while nothing else is; the host prints what arrived, with order checks and SHA-256 sums.
#include <atomic>
#include <cstdint>
#include <string>

#include "zn/zn.h"

namespace tool {

struct TrafficPlan {
    uint32_t input_events = 0;
    uint32_t clip_bytes = 0;
    uint32_t blob_bytes = 0;
    bool any() const { return input_events != 0 || clip_bytes != 0 || blob_bytes != 0; }
};

// Viewer, session up: sends what the plan asks for, each part waiting until the host acknowledged
// it (or the time limit passed), and prints one line per part. False when a part did not finish.
bool send_traffic(zn_ep* ep, const TrafficPlan& plan);

// Host side: what arrived. The callbacks run on the engine thread.
struct Arrivals {
    std::atomic<uint64_t> applied{0};
    std::atomic<uint64_t> out_of_order{0};
    uint32_t gate_every = 0;  // the input gate answers "not now" to every n-th ask; 0 = no gate
    std::atomic<uint64_t> gate_asks{0};

    void on_input(const InputEvent* e);
    int on_gate();
    static void on_clip(const char* text);
    static void on_blob(int kind, const uint8_t* data, size_t length);
};

// The hexadecimal SHA-256 of a buffer.
std::string sha256_hex(const void* data, size_t length);

}  // namespace tool
