#pragma once
// The jitter buffer's one allocation, shared by its arrival side (jitter_buffer.cpp) and its
// playout side (jitter_playout.cpp).
#include <cstdint>
#include <mutex>

#include "desk/jitter_buffer.h"

namespace desk {

inline constexpr int kAjbSlots = 256;
inline constexpr int kAjbSeconds = 20;
inline constexpr int kAjbRingFrames = 8192;
inline constexpr int kAjbRingLimit = kAjbRingFrames - kAjbBlockFrames;
inline constexpr double kAjbPacketUs = 10'000.0;
inline constexpr double kAjbFrameUs = 1'000'000.0 / 48'000.0;

struct AjbSlot {
    uint32_t used;
    uint32_t seq;
    uint32_t len;
    uint8_t data[kAjbMaxPacket];
};

struct ajb {
    std::mutex mu;
    AjbDecode decode;
    void* user;
    AjbSlot slots[kAjbSlots];
    bool started;
    uint32_t base_seq;
    double window_min[kAjbSeconds];
    double window_dev[kAjbSeconds];
    uint64_t second;
    uint64_t last_arrival_us;
    double target_us;
    bool playing;
    bool in_run;
    uint32_t run_blocks;
    uint64_t run_start_us;
    uint32_t next_seq;
    int16_t ring[kAjbRingFrames * 2];
    int fill;
    double pos;
    double ratio;
    double drift;
    bool faded;
    int16_t last_frame[2];
    int16_t block[kAjbBlockFrames * 2];
    AjbStats stats;
};

// The smallest arrival offset of the last 20 seconds: arrival minus the packet's place in the
// stream. +infinity when nothing arrived.
double ajb_window_min(const ajb& b);
// The slot holding packet `seq`, or null.
AjbSlot* ajb_slot(ajb& b, uint32_t seq);

}  // namespace desk
