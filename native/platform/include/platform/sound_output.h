#pragma once
// Sound playout: the device pulls 48 kHz stereo frames (signed 16-bit, interleaved) from the
// player, one buffer of kSoundPacketFrames at a time, on the device's own thread.
#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/sound_decoder.h"

namespace platform {

class SoundOutput {
  public:
    // Fills exactly `frames` stereo frames; `now_us` is the device's time of the request on the
    // monotonic clock. Must not block: it runs in the device's real-time path.
    using Pull = std::function<void(int16_t* out, size_t frames, uint64_t now_us)>;

    virtual ~SoundOutput() = default;
    // Starts pulling. False when no device can play (the caller then only counts packets).
    virtual bool start(Pull pull) = 0;
    // Stops at once; no pull runs after it returns. Safe when not started.
    virtual void stop() = 0;
};

}  // namespace platform
