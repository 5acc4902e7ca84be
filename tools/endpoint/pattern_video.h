#pragma once
// The host's still desktop picture for viewer trials: one picture (the test suite's desktop
// pattern, frame 0) encoded as H.264 at 60 frames a second while a session is up, a key frame
// first in every session and after every key-frame ask, at the rate the engine asks for.
#include <atomic>
#include <cstdint>
#include <thread>

#include "zn/zn.h"

namespace tool {

class PatternSender {
  public:
    PatternSender(zn_ep* ep, int width, int height) : ep_(ep), width_(width), height_(height) {}
    ~PatternSender() { stop(); }
    PatternSender(const PatternSender&) = delete;
    PatternSender& operator=(const PatternSender&) = delete;

    // False when no encoder can be made for the size.
    bool start();
    void stop();
    void want_key() { want_key_ = true; }        // from on_recovery
    void set_rate(uint32_t bps) { bps_ = bps; }  // from on_rate
    uint64_t frames_sent() const { return sent_; }

  private:
    void loop();

    zn_ep* ep_;
    int width_, height_;
    std::atomic<bool> running_{false};
    std::atomic<bool> want_key_{false};
    std::atomic<uint32_t> bps_{8'000'000};
    std::atomic<uint64_t> sent_{0};
    std::thread thread_;
};

}  // namespace tool
