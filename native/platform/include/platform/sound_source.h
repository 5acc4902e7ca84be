#pragma once
// Sound capture: what this computer plays, as blocks of 48 kHz float frames with their stream
// position, delivered in order on a serial queue.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/executor.h"

namespace platform {

struct SoundBlock {
    const float* samples = nullptr;  // interleaved, channels per frame
    int frames = 0;
    int channels = 2;
    int rate = 48000;
    // Position of the first frame in frames of the stream's clock. Consecutive blocks follow each
    // other unless sound was missing: then the position jumps by the time that passed.
    int64_t position = 0;
};

class SoundCapture {
  public:
    // Stops: once it returns no block of this capture is delivered any more.
    virtual ~SoundCapture() = default;
};

class SoundSource {
  public:
    virtual ~SoundSource() = default;
    // Starts recording; each block goes to `block` on `queue`. Null with a reason when nothing can
    // be recorded (no sound server).
    virtual std::unique_ptr<SoundCapture> start(std::shared_ptr<SerialQueue> queue,
                                                std::function<void(const SoundBlock&)> block,
                                                std::string* why) = 0;
};

}  // namespace platform
