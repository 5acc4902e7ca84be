/*
 * Lets a test play the audio device: each pull_at asks for one packet and appends its samples to
 * played_.
 */
#include "platform/headless/sound_output.h"

#include <utility>

namespace platform::headless {

bool HeadlessSoundOutput::start(Pull pull, GaveUp gave_up) {
    pull_ = std::move(pull);
    gave_up_ = std::move(gave_up);
    return static_cast<bool>(pull_);
}

void HeadlessSoundOutput::stop() {
    pull_ = nullptr;
    gave_up_ = nullptr;
}

void HeadlessSoundOutput::give_up(const char* why) {
    pull_ = nullptr;
    // The callback is cleared before it runs, so it fires once per start and may itself call
    // start.
    if (gave_up_) std::exchange(gave_up_, nullptr)(why);
}

bool HeadlessSoundOutput::pull_at(uint64_t now_us) {
    if (!pull_) return false;
    const size_t at = played_.size();
    played_.resize(at + kSoundPacketFrames * kSoundChannels);
    pull_(played_.data() + at, kSoundPacketFrames, now_us);
    return true;
}

}  // namespace platform::headless
