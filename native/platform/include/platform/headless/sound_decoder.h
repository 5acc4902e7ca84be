#pragma once
// A decoder for tests whose output tells which packet played. A packet of at least two bytes
// decodes to frames whose every sample is its first two bytes read as a little-endian int16
// (see tone_packet); a shorter packet is broken. Concealment gives kConcealSample.
#include <array>
#include <vector>

#include "platform/sound_decoder.h"

namespace platform::headless {

class ScriptedSoundDecoder final : public SoundDecoder {
  public:
    static constexpr int16_t kConcealSample = 7;
    // What each call was given: the packet's sample value, kConcealed or kBroken.
    static constexpr int kConcealed = -100000;
    static constexpr int kBroken = -200000;

    int decode(const uint8_t* packet, size_t len, int16_t* out, int frames) override;
    const std::vector<int>& calls() const { return calls_; }

  private:
    std::vector<int> calls_;
};

// A two-byte packet that ScriptedSoundDecoder decodes to `value`.
std::array<uint8_t, 2> tone_packet(int16_t value);

}  // namespace platform::headless
