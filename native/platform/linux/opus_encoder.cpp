// The sound encoder on libopus: 48 kHz stereo, 10 ms packets, 96 kbit/s, for low delay.
#include <opus.h>

#include "platform/sound_encoder.h"

namespace platform {
namespace {

// Turns fixed-size blocks of float sound into Opus packets with one libopus encoder, whose state
// carries over from packet to packet until reset. The factory sets the bitrate before handing it
// out.
constexpr int kBitrate = 96000;

class OpusSoundEncoder final : public SoundEncoder {
  public:
    explicit OpusSoundEncoder(OpusEncoder* enc) : enc_(enc) {}
    ~OpusSoundEncoder() override { opus_encoder_destroy(enc_); }
    OpusSoundEncoder(const OpusSoundEncoder&) = delete;
    OpusSoundEncoder& operator=(const OpusSoundEncoder&) = delete;

    // `frames` must hold kSoundPacketFrames samples per channel, interleaved; the result is the
    // packet's length in bytes, or -1.
    int encode(const float* frames, uint8_t* out, size_t room) override {
        // Clamped because libopus takes a signed 32-bit size.
        const auto max = static_cast<opus_int32>(room > 0x7fffffff ? 0x7fffffff : room);
        const opus_int32 n = opus_encode_float(enc_, frames, kSoundPacketFrames, out, max);
        return n < 0 ? -1 : static_cast<int>(n);
    }

    // Forgets the sound so far but keeps the bitrate.
    void reset() override { opus_encoder_ctl(enc_, OPUS_RESET_STATE); }

  private:
    OpusEncoder* enc_;
};

}  // namespace

std::unique_ptr<SoundEncoder> make_sound_encoder() {
    int err = 0;
    OpusEncoder* enc =
        opus_encoder_create(kSoundRate, kSoundChannels, OPUS_APPLICATION_RESTRICTED_LOWDELAY, &err);
    if (enc == nullptr || err != OPUS_OK) return nullptr;
    opus_encoder_ctl(enc, OPUS_SET_BITRATE(kBitrate));
    return std::make_unique<OpusSoundEncoder>(enc);
}

}  // namespace platform
