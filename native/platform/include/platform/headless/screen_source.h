#pragma once
// A screen for tests: displays the test sets, and streams that deliver a picture only when the
// test pushes one (on the stream's capture queue, as a real stream would).
#include <memory>
#include <string>
#include <vector>

#include "platform/screen_source.h"

namespace platform::headless {

class HeadlessScreenSource final : public ScreenSource {
  public:
    struct Stream;

    bool displays(std::vector<DisplayInfo>* out, std::string* why) override;
    bool own_windows_present() override { return own_windows; }
    std::unique_ptr<ScreenStream> start(const StreamConfig& config,
                                        std::shared_ptr<SerialQueue> queue,
                                        StreamCallbacks callbacks, std::string* why) override;
    bool can_capture() override { return capturable; }

    // What the test sets.
    std::vector<DisplayInfo> display_list{{{0, 0, 1280, 720}, true, "headless"}};
    std::string no_screen;  // not empty: displays() fails with this reason
    std::string refuse;     // not empty: start() fails with this reason
    bool own_windows = true;
    bool capturable = true;

    // What happened.
    int starts = 0;
    bool running() const;
    // The configuration of the running stream (the last one when none runs).
    const StreamConfig& config() const { return last_config_; }

    // Posts one picture of the running stream's size, every byte `fill`, to its queue. False when
    // no stream runs.
    bool push(FrameStatus status, uint8_t fill = 0x40, uint64_t capture_us = 0);
    // The running stream ends by itself.
    void end(const std::string& why);
    void change_displays();

  private:
    std::shared_ptr<Stream> stream_;
    StreamConfig last_config_;
};

}  // namespace platform::headless
