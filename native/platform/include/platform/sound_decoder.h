#pragma once
// Sound decoding: the peer's sound arrives as Opus packets of 10 ms of 48 kHz stereo, and plays
// as signed 16-bit interleaved frames.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform {

inline constexpr int kSoundRate = 48000;
inline constexpr int kSoundChannels = 2;
inline constexpr int kSoundPacketFrames = 480;  // 10 ms

// One decoder per stream; used from one thread at a time.
class SoundDecoder {
  public:
    virtual ~SoundDecoder() = default;
    // Decodes one packet into `out`, which has room for `frames` stereo frames. With a null
    // packet the decoder conceals a lost one instead. Returns the frames written, or -1 when the
    // packet is broken or does not fit.
    virtual int decode(const uint8_t* packet, size_t len, int16_t* out, int frames) = 0;
};

// The system's Opus decoder (libopus; in halvane_platform_linux). Null when it cannot be made.
std::unique_ptr<SoundDecoder> make_sound_decoder();

}  // namespace platform
