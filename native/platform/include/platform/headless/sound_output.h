#pragma once
// A sound device for tests: it pulls only when the test calls pull_at, and keeps what it played.
#include <cstdint>
#include <vector>

#include "platform/sound_output.h"

namespace platform::headless {

class HeadlessSoundOutput final : public SoundOutput {
  public:
    bool start(Pull pull, GaveUp gave_up) override;
    // Gives up as a device whose server went away does.
    void give_up(const char* why);
    void stop() override;
    // Pulls one buffer of kSoundPacketFrames at `now_us`; false when not started.
    bool pull_at(uint64_t now_us);
    // Everything pulled so far, interleaved stereo.
    const std::vector<int16_t>& played() const { return played_; }

  private:
    Pull pull_;
    GaveUp gave_up_;
    std::vector<int16_t> played_;
};

}  // namespace platform::headless
