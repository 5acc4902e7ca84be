#include "platform/headless/sound_output.h"

#include <utility>

namespace platform::headless {

bool HeadlessSoundOutput::start(Pull pull) {
    pull_ = std::move(pull);
    return static_cast<bool>(pull_);
}

void HeadlessSoundOutput::stop() {
    pull_ = nullptr;
}

bool HeadlessSoundOutput::pull_at(uint64_t now_us) {
    if (!pull_) return false;
    const size_t at = played_.size();
    played_.resize(at + kSoundPacketFrames * kSoundChannels);
    pull_(played_.data() + at, kSoundPacketFrames, now_us);
    return true;
}

}  // namespace platform::headless
