/*
 * Turns two-byte scripted packets into a constant sample value and logs each call as that value,
 * concealed or broken.
 */
#include "platform/headless/sound_decoder.h"

namespace platform::headless {

int ScriptedSoundDecoder::decode(const uint8_t* packet, size_t len, int16_t* out, int frames) {
    int16_t value = kConcealSample;
    if (packet == nullptr) {
        calls_.push_back(kConcealed);
    } else if (len < 2) {
        calls_.push_back(kBroken);
        return -1;
    } else {
        // Low byte first, as tone_packet writes it: -2 travels as FE FF and comes back as -2.
        value = static_cast<int16_t>(packet[0] | (packet[1] << 8));
        calls_.push_back(value);
    }
    for (int i = 0; i < frames * kSoundChannels; ++i) out[i] = value;
    return frames;
}

std::array<uint8_t, 2> tone_packet(int16_t value) {
    const auto u = static_cast<uint16_t>(value);
    return {static_cast<uint8_t>(u & 0xff), static_cast<uint8_t>(u >> 8)};
}

}  // namespace platform::headless
