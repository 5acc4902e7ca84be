#pragma once
// Sound encoding: 10 ms packets of 48 kHz stereo float frames to Opus.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/sound_decoder.h"

namespace platform {

class SoundEncoder {
  public:
    virtual ~SoundEncoder() = default;
    // Encodes kSoundPacketFrames interleaved stereo frames into `out` (room bytes): the packet's
    // length, or -1 when it could not be encoded.
    virtual int encode(const float* frames, uint8_t* out, size_t room) = 0;
    // Forgets the stream so far (a new stream starts).
    virtual void reset() = 0;
};

// libopus at 96 kbit/s (in halvane_platform_linux). Null when it cannot be made.
std::unique_ptr<SoundEncoder> make_sound_encoder();

}  // namespace platform
