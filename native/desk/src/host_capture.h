#pragma once
// The host's capture object: starts and stops the screen stream and the sound capture of a
// session on the main thread, and hands their pictures and sound blocks to the encoders on the
// capture and sound queues. Every stop bumps the generation, so that a late answer of an older
// start, and pictures of a stream that was replaced, are dropped.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/executor.h"
#include "platform/screen_source.h"
#include "platform/sound_source.h"

struct zh;

namespace desk {

class HostOwner;

class HostCapture {
  public:
    HostCapture(std::shared_ptr<HostOwner> owner, std::shared_ptr<platform::Executor> executor);
    ~HostCapture();
    HostCapture(const HostCapture&) = delete;
    HostCapture& operator=(const HostCapture&) = delete;

    // The session the capture belongs to, 0 = none. Set on the main thread; read anywhere.
    void set_session_epoch(uint64_t epoch) { session_epoch_ = epoch; }
    uint64_t session_epoch() const { return session_epoch_; }

    // Main thread, inside a pass through the host's guard: starts capture of the chosen display
    // for the current session (the display list is answered on a later main-thread turn).
    void start_with_width(zh* h, int width);
    // Main thread: ends the running stream and sound capture and invalidates answers still due.
    void stop();

    // The generation of the running stream, 0 when none (any thread).
    uint64_t running_generation();

    platform::SerialQueue& queue() { return *queue_; }
    platform::SerialQueue& sound_queue() { return *sound_queue_; }
    // The queues go; a job running on one completes first.
    void drop_queues();

  private:
    struct Running;

    void content_ready(zh* h, uint64_t generation, uint64_t epoch, int width, bool ok,
                       std::vector<platform::DisplayInfo> displays, const std::string& why);
    platform::StreamCallbacks callbacks(uint64_t generation, uint64_t epoch);
    std::unique_ptr<platform::SoundCapture> start_sound(zh* h, uint64_t generation, uint64_t epoch);
    void fail(zh* h, uint64_t epoch, const char* what, const std::string& why);

    std::shared_ptr<HostOwner> owner_;
    std::shared_ptr<platform::Executor> executor_;
    std::shared_ptr<platform::SerialQueue> queue_;
    std::shared_ptr<platform::SerialQueue> sound_queue_;
    std::atomic<uint64_t> session_epoch_{0};
    std::atomic<uint64_t> generation_{0};
    std::mutex mu_;  // guards running_ (read by the queues' jobs)
    std::unique_ptr<Running> running_;
};

// The display the host captures: the displays sorted with the main one first, then by x and y of
// their top-left corner; an index outside the list means the main display.
void sort_displays(std::vector<platform::DisplayInfo>& displays);

struct PictureSize {
    int width = 0, height = 0;
};
// The picture of a display at most max_width wide (below 1: 1920), in even pixels.
PictureSize picture_size(int display_width, int display_height, int max_width);

// Restarts capture on the main thread (a display change or another display chosen): stop, then
// start again while capture is on.
void restart_capture(zh* h);

}  // namespace desk
