#pragma once
// Synthetic video for loopback trials: the host sends numbered frames of a fixed size at a fixed
// rate (a key frame first in every session and after every key-frame ask); the viewer checks
// that frames come in order with the bytes they were sent with.
#include <atomic>
#include <cstdint>
#include <thread>

#include "zn/zn.h"

namespace tool {

class VideoSender {
public:
    VideoSender(zn_ep* ep, double fps, uint32_t bytes) : ep_(ep), fps_(fps), bytes_(bytes) {}
    ~VideoSender() { stop(); }
    void start();
    void stop();
    // From on_recovery: the next frame is a key frame.
    void want_key() { want_key_ = true; }
    uint64_t frames_sent() const { return sent_; }

private:
    void loop();

    zn_ep* ep_;
    double fps_;
    uint32_t bytes_;
    std::atomic<bool> running_{false};
    std::atomic<bool> want_key_{false};
    std::atomic<uint64_t> sent_{0};
    std::thread thread_;
};

// Viewer side; on_frame runs on the engine thread.
struct VideoCheck {
    std::atomic<uint64_t> frames{0};
    std::atomic<uint64_t> out_of_order{0};
    std::atomic<uint64_t> damaged{0};
    std::atomic<uint32_t> first_id{0};  // the first frame shown
    uint32_t last_id = 0;

    void on_frame(const VideoFrame* f);
};

}  // namespace tool
