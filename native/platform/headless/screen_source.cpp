// The test screen: scripted displays and pushed pictures.
#include "platform/headless/screen_source.h"

#include <atomic>
#include <vector>

namespace platform::headless {

// Shared by the source and the stream's handle; posted frames hold it weakly. stopped is atomic
// because the handle may be destroyed on another thread than the one running the queue's jobs.
struct HeadlessScreenSource::Stream {
    StreamConfig config;
    std::shared_ptr<SerialQueue> queue;
    StreamCallbacks callbacks;
    std::atomic<bool> stopped{false};
};

namespace {

class StreamHandle final : public ScreenStream {
  public:
    explicit StreamHandle(std::shared_ptr<HeadlessScreenSource::Stream> s) : s_(std::move(s)) {}
    // Only the flag changes. The source still holds the stream, so frames already posted find it
    // and must check stopped.
    ~StreamHandle() override { s_->stopped = true; }
    StreamHandle(const StreamHandle&) = delete;
    StreamHandle& operator=(const StreamHandle&) = delete;

  private:
    std::shared_ptr<HeadlessScreenSource::Stream> s_;
};

}  // namespace

bool HeadlessScreenSource::displays(std::vector<DisplayInfo>* out, std::string* why) {
    if (!no_screen.empty()) {
        *why = no_screen;
        return false;
    }
    *out = display_list;
    return true;
}

std::unique_ptr<ScreenStream> HeadlessScreenSource::start(const StreamConfig& config,
                                                          std::shared_ptr<SerialQueue> queue,
                                                          StreamCallbacks callbacks,
                                                          std::string* why) {
    // Recorded before the refusal check, so a refused start also updates it.
    last_config_ = config;
    if (!refuse.empty()) {
        *why = refuse;
        return nullptr;
    }
    ++starts;
    // Each start gets its own Stream, so dropping the handle of an earlier one can't stop the new
    // one.
    stream_ = std::make_shared<Stream>();
    stream_->config = config;
    stream_->queue = std::move(queue);
    stream_->callbacks = std::move(callbacks);
    return std::make_unique<StreamHandle>(stream_);
}

bool HeadlessScreenSource::running() const {
    return stream_ && !stream_->stopped;
}

bool HeadlessScreenSource::push(FrameStatus status, uint8_t fill, uint64_t capture_us) {
    if (!running()) return false;
    // The stream may be stopped or replaced before the job runs, so it is checked again there. A
    // true result means the frame was posted, not delivered.
    std::weak_ptr<Stream> weak = stream_;
    stream_->queue->post([weak, status, fill, capture_us] {
        auto s = weak.lock();
        if (!s || s->stopped) return;
        const int w = s->config.width, h = s->config.height;
        // One byte value fills the whole picture: 4 by 2 pixels take 32 bytes with a stride of 16.
        // The buffer lives only as long as this job, so the callback must copy what it wants to
        // keep.
        std::vector<uint8_t> bgra(size_t(w) * size_t(h) * 4, fill);
        ScreenFrame f;
        f.status = status;
        f.capture_us = capture_us;
        f.picture.format = PixelFormat::kBgra;
        f.picture.width = w;
        f.picture.height = h;
        f.picture.planes[0] = bgra.data();
        f.picture.strides[0] = w * 4;
        s->callbacks.frame(f);
    });
    return true;
}

void HeadlessScreenSource::end(const std::string& why) {
    // Runs on the caller's thread, not through the queue, and doesn't set stopped: running stays
    // true until the handle is destroyed.
    if (running() && stream_->callbacks.stopped) stream_->callbacks.stopped(why);
}

void HeadlessScreenSource::change_displays() {
    if (stream_ && stream_->callbacks.displays_changed) stream_->callbacks.displays_changed();
}

}  // namespace platform::headless
