// Sound capture from PulseAudio: the default sink's monitor as 48 kHz stereo float, read in 10 ms
// fragments and handed on in blocks of 480 frames. A block's position counts the frames read
// before it; only when the sound read was captured more than 20 ms later than that on the monotonic
// clock (the server gave nothing for a while, as an idle sink's monitor does) does the position
// jump to the clock, so that real gaps show and delivery jitter does not. The capture time of what
// is read comes from the server's record latency, so that a read that is only late (this thread
// stalled on a loaded machine) keeps its place.
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/rtclock.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <vector>

#include "base/clock.h"
#include "platform/linux_host.h"
#include "platform/sound_decoder.h"
#include "sound_capture_clock.h"

namespace platform {
namespace {

constexpr int kRate = 48000;
constexpr int kBlock = kSoundPacketFrames;
constexpr pa_usec_t kConnectLimitUs = 2'000'000;

struct Delivery {
    std::weak_ptr<SerialQueue> queue;
    std::function<void(const SoundBlock&)> block;
    std::atomic<bool> stopped{false};
};

class PulseCapture final : public SoundCapture {
  public:
    explicit PulseCapture(std::shared_ptr<Delivery> d) : delivery_(std::move(d)) {}
    ~PulseCapture() override;
    PulseCapture(const PulseCapture&) = delete;
    PulseCapture& operator=(const PulseCapture&) = delete;

    bool start(std::string* why);

  private:
    static void on_state(pa_context*, void* self);
    static void on_stream_state(pa_stream*, void* self);
    static void on_read(pa_stream* s, size_t, void* self);
    static std::optional<int64_t> queued_frames(pa_stream* s);
    static void on_time_up(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self);
    bool wait_context(std::string* why);
    bool wait_stream(std::string* why);
    void take(const float* samples, size_t frames, std::optional<int64_t> queued);
    void gap(size_t frames);
    void deliver();

    std::shared_ptr<Delivery> delivery_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* ctx_ = nullptr;
    pa_stream* stream_ = nullptr;
    std::vector<float> block_;  // mainloop thread
    int64_t position_ = 0;      // of block_'s first frame
    int64_t read_ = 0;          // frames read (the next frame's position)
    uint64_t start_us_ = 0;
    bool time_up_ = false;  // the server did not answer in time
};

PulseCapture::~PulseCapture() {
    delivery_->stopped = true;
    if (loop_ != nullptr) pa_threaded_mainloop_stop(loop_);
    if (stream_ != nullptr) {
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
    }
    if (ctx_ != nullptr) {
        pa_context_disconnect(ctx_);
        pa_context_unref(ctx_);
    }
    if (loop_ != nullptr) pa_threaded_mainloop_free(loop_);
}

void PulseCapture::on_state(pa_context*, void* self) {
    pa_threaded_mainloop_signal(static_cast<PulseCapture*>(self)->loop_, 0);
}

void PulseCapture::on_stream_state(pa_stream*, void* self) {
    pa_threaded_mainloop_signal(static_cast<PulseCapture*>(self)->loop_, 0);
}

void PulseCapture::on_time_up(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
    auto* c = static_cast<PulseCapture*>(self);
    c->time_up_ = true;
    pa_threaded_mainloop_signal(c->loop_, 0);
}

bool PulseCapture::wait_context(std::string* why) {
    for (;;) {
        const pa_context_state_t st = pa_context_get_state(ctx_);
        if (st == PA_CONTEXT_READY) return true;
        if (time_up_) return (*why = "the sound server did not answer", false);
        if (!PA_CONTEXT_IS_GOOD(st)) return (*why = pa_strerror(pa_context_errno(ctx_)), false);
        pa_threaded_mainloop_wait(loop_);
    }
}

bool PulseCapture::wait_stream(std::string* why) {
    for (;;) {
        const pa_stream_state_t st = pa_stream_get_state(stream_);
        if (st == PA_STREAM_READY) return true;
        if (time_up_) return (*why = "the sound server did not answer", false);
        if (!PA_STREAM_IS_GOOD(st)) return (*why = pa_strerror(pa_context_errno(ctx_)), false);
        pa_threaded_mainloop_wait(loop_);
    }
}

bool PulseCapture::start(std::string* why) {
    loop_ = pa_threaded_mainloop_new();
    if (loop_ == nullptr) return (*why = "no PulseAudio main loop", false);
    ctx_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Halvane host");
    if (ctx_ == nullptr) return (*why = "no PulseAudio context", false);
    pa_context_set_state_callback(ctx_, on_state, this);
    if (pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        *why = pa_strerror(pa_context_errno(ctx_));
        return false;
    }
    pa_threaded_mainloop_lock(loop_);
    if (pa_threaded_mainloop_start(loop_) < 0) {
        pa_threaded_mainloop_unlock(loop_);
        return (*why = "the PulseAudio main loop did not start", false);
    }
    pa_time_event* limit =
        pa_context_rttime_new(ctx_, pa_rtclock_now() + kConnectLimitUs, on_time_up, this);
    bool ok = wait_context(why);
    if (ok) {
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, 2};
        stream_ = pa_stream_new(ctx_, "screen sound", &spec, nullptr);
        pa_buffer_attr attr{};
        attr.maxlength = uint32_t(-1);
        attr.fragsize = kBlock * 2 * sizeof(float);
        pa_stream_set_state_callback(stream_, on_stream_state, this);
        pa_stream_set_read_callback(stream_, on_read, this);
        // The timing flags keep the record latency current without a round trip per read.
        ok = pa_stream_connect_record(stream_, "@DEFAULT_MONITOR@", &attr,
                                      pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY |
                                                        PA_STREAM_INTERPOLATE_TIMING |
                                                        PA_STREAM_AUTO_TIMING_UPDATE)) == 0 &&
             wait_stream(why);
    }
    if (limit != nullptr) pa_threaded_mainloop_get_api(loop_)->time_free(limit);
    pa_threaded_mainloop_unlock(loop_);
    return ok;
}

void PulseCapture::on_read(pa_stream* s, size_t, void* self) {
    auto* c = static_cast<PulseCapture*>(self);
    const void* data = nullptr;
    size_t bytes = 0;
    while (pa_stream_readable_size(s) > 0 && pa_stream_peek(s, &data, &bytes) == 0 && bytes > 0) {
        const size_t frames = bytes / (2 * sizeof(float));
        if (data != nullptr) {
            c->take(static_cast<const float*>(data), frames, queued_frames(s));
        } else {
            c->gap(frames);  // a hole in the stream: time passed without sound
        }
        pa_stream_drop(s);
    }
}

// How long ago the chunk about to be read was captured, in frames: the record latency counts what
// is still queued at the server and here from the read position on. None before the first timing
// update and when negative (a monitor's samples not yet played).
std::optional<int64_t> PulseCapture::queued_frames(pa_stream* s) {
    pa_usec_t usec = 0;
    int negative = 0;
    if (pa_stream_get_latency(s, &usec, &negative) != 0 || negative != 0) return std::nullopt;
    return int64_t(usec * kRate / 1'000'000);
}

void PulseCapture::gap(size_t frames) {
    block_.clear();
    read_ += int64_t(frames);
    position_ = read_;
}

void PulseCapture::take(const float* samples, size_t frames, std::optional<int64_t> queued) {
    const uint64_t now = base::SystemClock::instance().now_us();
    if (start_us_ == 0) start_us_ = now - uint64_t(frames) * 1'000'000 / kRate;
    const int64_t by_clock = int64_t((now - start_us_) * kRate / 1'000'000);
    const int64_t at = sound_chunk_position(read_, int64_t(frames), by_clock, queued);
    if (at != read_) {
        block_.clear();
        read_ = at;
        position_ = read_;
    }
    for (size_t i = 0; i < frames; ++i) {
        if (block_.empty()) position_ = read_;
        block_.push_back(samples[2 * i]);
        block_.push_back(samples[2 * i + 1]);
        ++read_;
        if (block_.size() == size_t(kBlock) * 2) deliver();
    }
}

void PulseCapture::deliver() {
    auto queue = delivery_->queue.lock();
    if (queue && !delivery_->stopped) {
        queue->post([d = delivery_, samples = std::move(block_), position = position_] {
            if (d->stopped) return;
            const SoundBlock b{samples.data(), kBlock, 2, kRate, position};
            d->block(b);
        });
    }
    block_ = {};
    block_.reserve(size_t(kBlock) * 2);
}

class PulseSoundSource final : public SoundSource {
  public:
    std::unique_ptr<SoundCapture> start(std::shared_ptr<SerialQueue> queue,
                                        std::function<void(const SoundBlock&)> block,
                                        std::string* why) override {
        auto d = std::make_shared<Delivery>();
        d->queue = queue;
        d->block = std::move(block);
        auto c = std::make_unique<PulseCapture>(d);
        if (!c->start(why)) return nullptr;
        return c;
    }
};

}  // namespace

std::shared_ptr<SoundSource> make_pulse_sound_source() {
    return std::make_shared<PulseSoundSource>();
}

}  // namespace platform
