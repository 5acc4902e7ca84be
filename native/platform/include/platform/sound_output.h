#pragma once
// Sound playout: the device pulls 48 kHz stereo frames (signed 16-bit, interleaved) from the
// player, one buffer of kSoundPacketFrames at a time, on the device's own thread.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/sound_decoder.h"

namespace platform {

class SoundOutput {
  public:
    // Fills exactly `frames` stereo frames; `now_us` is the device's time of the request on the
    // monotonic clock. Must not block: it runs in the device's real-time path.
    using Pull = std::function<void(int16_t* out, size_t frames, uint64_t now_us)>;
    // Called once, on the device's thread, when the device gives up after a start that returned
    // true (no server answered, or it went away): nothing is pulled after it.
    using GaveUp = std::function<void(const char* why)>;

    virtual ~SoundOutput() = default;
    // Starts pulling; does not wait for the device. False when no device can play (the caller
    // then only counts packets).
    virtual bool start(Pull pull, GaveUp gave_up) = 0;
    // Stops at once; no pull runs after it returns. Safe when not started.
    virtual void stop() = 0;
    // How long a frame pulled now takes to be heard, as the device last reported (0: unknown).
    virtual uint64_t latency_us() const { return 0; }
};

// Playout on the PulseAudio server (in halvane_platform_linux): 48 kHz stereo, about 30 ms
// buffered, filled in whole buffers. Never starts a server of its own.
std::unique_ptr<SoundOutput> make_pulse_sound_output();

}  // namespace platform
