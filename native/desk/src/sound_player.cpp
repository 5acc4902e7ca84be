// The viewer's sound path: jitter buffer, decoder and output as one object.
#include "desk/sound_player.h"

#include <algorithm>

#include "zn/zn.h"

namespace desk {

SoundPlayer::SoundPlayer(std::unique_ptr<platform::SoundDecoder> decoder,
                         std::unique_ptr<platform::SoundOutput> output, bool silent)
    : decoder_(std::move(decoder)), output_(std::move(output)), silent_(silent) {
    // The buffer keeps a plain pointer to the decoder, so the decoder must live until ajb_free.
    if (decoder_) jitter_ = ajb_new(ajb_decode_platform, decoder_.get());
    // An output is kept only with a jitter buffer behind it; put and pull rely on this and do not
    // test `jitter_`.
    if (jitter_ == nullptr) output_.reset();
}

SoundPlayer::~SoundPlayer() {
    // The output stops before the buffer is freed, because its callback reads from that buffer.
    stop();
    ajb_free(jitter_);
}

void SoundPlayer::put(uint32_t seq, uint64_t arrival_us, const uint8_t* packet, size_t len) {
    packets_.fetch_add(1);
    if (!output_) return;
    // The packet goes in before the output starts, so the first pull can already find it.
    ajb_put(jitter_, seq, arrival_us, packet, len);
    std::lock_guard lock(start_mu_);
    if (started_ || stopped_) return;
    // Set before the attempt, so a start that fails is not tried again with each packet.
    started_ = true;
    const bool ok = output_->start(
        [this](int16_t* out, size_t frames, uint64_t now_us) { pull(out, frames, now_us); },
        [this](const char* why) {
            output_failed_ = true;
            zn_log("sound", "playout ended: %s", why);
        });
    if (ok) {
        zn_log("sound", "the other computer's sound plays");
    } else {
        output_failed_ = true;
        zn_log("sound", "no sound output");
    }
}

void SoundPlayer::pull(int16_t* out, size_t frames, uint64_t now_us) {
    ajb_get(jitter_, out, frames, now_us);
    // The buffer is drained as usual and only the samples are zeroed, so silent playing keeps the
    // same pace.
    if (silent_) std::fill(out, out + frames * platform::kSoundChannels, int16_t{0});
}

void SoundPlayer::stop() {
    std::lock_guard lock(start_mu_);
    // Set under the start lock, so a packet arriving later cannot start the output again.
    stopped_ = true;
    if (started_ && output_) output_->stop();
}

bool SoundPlayer::can_play() const {
    return output_ != nullptr && !output_failed_.load();
}

bool SoundPlayer::playing() const {
    return started_.load() && can_play();
}

uint64_t SoundPlayer::decoded() const {
    return jitter_ != nullptr ? ajb_stats(jitter_).decoded : 0;
}

}  // namespace desk
