// The sound decoder on libopus.
#include <opus.h>

#include "platform/sound_decoder.h"

namespace platform {
namespace {

// Keeps one libopus decoder for its whole life, because each packet is decoded on the state the
// earlier ones left, and a loss is concealed from it. The factory hands it over only once libopus
// has created it without error.
class OpusSoundDecoder final : public SoundDecoder {
  public:
    explicit OpusSoundDecoder(OpusDecoder* dec) : dec_(dec) {}
    ~OpusSoundDecoder() override { opus_decoder_destroy(dec_); }
    OpusSoundDecoder(const OpusSoundDecoder&) = delete;
    OpusSoundDecoder& operator=(const OpusSoundDecoder&) = delete;

    int decode(const uint8_t* packet, size_t len, int16_t* out, int frames) override {
        // `out` needs room for `frames` samples per channel; the length must fit libopus's signed
        // 32-bit type.
        if (frames <= 0 || len > 0x7fffffff) return -1;
        // A null packet makes libopus conceal `frames` frames of loss.
        const int got =
            opus_decode(dec_, packet, packet ? static_cast<opus_int32>(len) : 0, out, frames, 0);
        return got < 0 ? -1 : got;
    }

  private:
    OpusDecoder* dec_;
};

}  // namespace

std::unique_ptr<SoundDecoder> make_sound_decoder() {
    int err = 0;
    OpusDecoder* dec = opus_decoder_create(kSoundRate, kSoundChannels, &err);
    if (dec == nullptr || err != OPUS_OK) return nullptr;
    return std::make_unique<OpusSoundDecoder>(dec);
}

}  // namespace platform
