#pragma once
// Sound capture and encoding for tests: blocks the test pushes (on the capture's queue, as a real
// source would), and an encoder whose packets tell which samples went in.
#include <memory>
#include <string>
#include <vector>

#include "platform/sound_encoder.h"
#include "platform/sound_source.h"

namespace platform::headless {

class HeadlessSoundSource final : public SoundSource {
  public:
    struct Capture;

    std::unique_ptr<SoundCapture> start(std::shared_ptr<SerialQueue> queue,
                                        std::function<void(const SoundBlock&)> block,
                                        std::string* why) override;

    std::string refuse;  // not empty: start() fails with this reason
    int starts = 0;
    bool running() const;
    // Posts `frames` frames of `channels` channels, every sample `value`, at `position`, to the
    // running capture's queue. False when none runs.
    bool push(int frames, int64_t position, float value, int channels = 2, int rate = 48000);

  private:
    std::shared_ptr<Capture> capture_;
};

// Each packet is 4 bytes: the first sample it was given, as the float's bytes.
class ScriptedSoundEncoder final : public SoundEncoder {
  public:
    int encode(const float* frames, uint8_t* out, size_t room) override;
    void reset() override { ++resets; }
    int resets = 0;
    bool fail = false;
};

// The sample a ScriptedSoundEncoder packet carries.
float scripted_sample(const uint8_t* packet, size_t length);

}  // namespace platform::headless
