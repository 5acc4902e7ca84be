#pragma once
// Records a PulseAudio source (a test daemon's monitor) as 48 kHz stereo s16le on a thread of its
// own until the object goes. Users link libpulse-simple.
#include <pulse/simple.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

class PulseRecorder {
  public:
    PulseRecorder(const std::string& server, const std::string& source) {
        const pa_sample_spec spec{PA_SAMPLE_S16LE, 48000, 2};
        pa_buffer_attr attr{};
        attr.maxlength = uint32_t(-1);
        attr.fragsize = 1920;
        in_ = pa_simple_new(server.c_str(), "test recorder", PA_STREAM_RECORD, source.c_str(),
                            "record", &spec, nullptr, &attr, nullptr);
        if (in_ != nullptr) thread_ = std::thread([this] { run(); });
    }
    ~PulseRecorder() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (in_ != nullptr) pa_simple_free(in_);
    }
    PulseRecorder(const PulseRecorder&) = delete;
    PulseRecorder& operator=(const PulseRecorder&) = delete;

    bool ok() const { return in_ != nullptr; }
    // The left channel so far, as -1..1.
    std::vector<float> left() const {
        std::lock_guard lock(mu_);
        return left_;
    }

  private:
    void run() {
        int16_t block[480 * 2];
        while (!stop_) {
            if (pa_simple_read(in_, block, sizeof block, nullptr) < 0) return;
            std::lock_guard lock(mu_);
            for (int i = 0; i < 480; ++i) left_.push_back(block[2 * i] / 32768.0f);
        }
    }

    pa_simple* in_ = nullptr;
    std::atomic<bool> stop_{false};
    mutable std::mutex mu_;
    std::vector<float> left_;
    std::thread thread_;
};

}  // namespace test_support
