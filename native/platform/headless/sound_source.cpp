// Test sound capture: pushed blocks, and an encoder whose packets name their first sample.
#include "platform/headless/sound_source.h"

#include <atomic>
#include <cstring>
#include <vector>

namespace platform::headless {

// Owned jointly by the source and the capture's handle. The handle's destructor sets stopped,
// which a queue job may read on another thread.
struct HeadlessSoundSource::Capture {
    std::shared_ptr<SerialQueue> queue;
    std::function<void(const SoundBlock&)> block;
    std::atomic<bool> stopped{false};
};

namespace {

class CaptureHandle final : public SoundCapture {
  public:
    explicit CaptureHandle(std::shared_ptr<HeadlessSoundSource::Capture> c) : c_(std::move(c)) {}
    ~CaptureHandle() override { c_->stopped = true; }
    CaptureHandle(const CaptureHandle&) = delete;
    CaptureHandle& operator=(const CaptureHandle&) = delete;

  private:
    std::shared_ptr<HeadlessSoundSource::Capture> c_;
};

}  // namespace

std::unique_ptr<SoundCapture> HeadlessSoundSource::start(
    std::shared_ptr<SerialQueue> queue, std::function<void(const SoundBlock&)> block,
    std::string* why) {
    if (!refuse.empty()) {
        *why = refuse;
        return nullptr;
    }
    ++starts;
    // A new Capture for each start keeps an older handle's destructor from stopping this one.
    capture_ = std::make_shared<Capture>();
    capture_->queue = std::move(queue);
    capture_->block = std::move(block);
    return std::make_unique<CaptureHandle>(capture_);
}

bool HeadlessSoundSource::running() const {
    return capture_ && !capture_->stopped;
}

bool HeadlessSoundSource::push(int frames, int64_t position, float value, int channels, int rate) {
    if (!running()) return false;
    // Weak, so a waiting job doesn't keep a replaced capture alive; the job checks stopped again,
    // since the handle may go after the post.
    std::weak_ptr<Capture> weak = capture_;
    capture_->queue->post([weak, frames, position, value, channels, rate] {
        auto c = weak.lock();
        if (!c || c->stopped) return;
        // All channels carry the same value: 480 frames of 2 channels make 960 floats. They are
        // freed when the job ends, so the callback must not keep the pointer.
        std::vector<float> samples(size_t(frames) * size_t(channels), value);
        SoundBlock b{samples.data(), frames, channels, rate, position};
        c->block(b);
    });
    return true;
}

int ScriptedSoundEncoder::encode(const float* frames, uint8_t* out, size_t room) {
    if (fail || room < sizeof(float)) return -1;
    // The packet is just the raw bytes of the first sample, which scripted_sample reads back; the
    // rest of the input is ignored.
    std::memcpy(out, frames, sizeof(float));
    return sizeof(float);
}

float scripted_sample(const uint8_t* packet, size_t length) {
    // A packet too short to hold a sample gives 0, the same as a silent one.
    float v = 0;
    if (length >= sizeof v) std::memcpy(&v, packet, sizeof v);
    return v;
}

}  // namespace platform::headless
