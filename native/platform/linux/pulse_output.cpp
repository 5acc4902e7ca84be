// Sound playout on PulseAudio: a playback stream of 48 kHz stereo s16le with about 30 ms
// buffered (three 10 ms buffers), filled by whole 480-frame pulls on the threaded main loop.
// Connecting happens on that loop, so starting never waits for the server; one that does not
// answer within 2 s, refuses the stream or goes away ends playout through the give-up call.
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/rtclock.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <array>
#include <atomic>
#include <string>

#include "base/clock.h"
#include "platform/sound_output.h"

namespace platform {
namespace {

constexpr size_t kBlockBytes = size_t(kSoundPacketFrames) * kSoundChannels * sizeof(int16_t);
constexpr uint32_t kTargetBytes = 3 * kBlockBytes;  // 30 ms
constexpr pa_usec_t kConnectLimitUs = 2'000'000;

class PulseOutput final : public SoundOutput {
  public:
    PulseOutput() = default;
    ~PulseOutput() override { stop(); }
    PulseOutput(const PulseOutput&) = delete;
    PulseOutput& operator=(const PulseOutput&) = delete;

    bool start(Pull pull, GaveUp gave_up) override;
    void stop() override;
    uint64_t latency_us() const override { return latency_us_.load(); }

  private:
    static void on_context(pa_context* c, void* self);
    static void on_stream(pa_stream* s, void* self);
    static void on_write(pa_stream* s, size_t bytes, void* self);
    static void on_time_up(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self);
    void open_stream();
    void give_up(const std::string& why);
    void drop_limit();

    // Everything below is touched on the main loop's thread or under its lock.
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* ctx_ = nullptr;
    pa_stream* stream_ = nullptr;
    pa_time_event* limit_ = nullptr;
    Pull pull_;
    GaveUp gave_up_;
    bool done_ = false;  // gave up or stopped: no more pulls
    std::array<int16_t, kSoundPacketFrames * kSoundChannels> block_{};
    std::atomic<uint64_t> latency_us_{0};
};

bool PulseOutput::start(Pull pull, GaveUp gave_up) {
    if (loop_ != nullptr || !pull) return false;
    pull_ = std::move(pull);
    gave_up_ = std::move(gave_up);
    loop_ = pa_threaded_mainloop_new();
    if (loop_ == nullptr) return false;
    ctx_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Halvane viewer");
    if (ctx_ == nullptr) return false;
    // A refusal inside connect comes back as its result; what follows arrives on the loop.
    if (pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
    pa_context_set_state_callback(ctx_, on_context, this);
    limit_ = pa_context_rttime_new(ctx_, pa_rtclock_now() + kConnectLimitUs, on_time_up, this);
    return pa_threaded_mainloop_start(loop_) == 0;
}

void PulseOutput::stop() {
    if (loop_ == nullptr) return;
    pa_threaded_mainloop_lock(loop_);
    done_ = true;
    drop_limit();
    if (stream_ != nullptr) {
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }
    if (ctx_ != nullptr) {
        pa_context_set_state_callback(ctx_, nullptr, nullptr);
        pa_context_disconnect(ctx_);
    }
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    if (ctx_ != nullptr) pa_context_unref(ctx_);
    ctx_ = nullptr;
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
    pull_ = nullptr;
    gave_up_ = nullptr;
}

void PulseOutput::drop_limit() {
    if (limit_ == nullptr) return;
    pa_threaded_mainloop_get_api(loop_)->time_free(limit_);
    limit_ = nullptr;
}

void PulseOutput::give_up(const std::string& why) {
    if (done_) return;
    done_ = true;
    drop_limit();
    if (gave_up_) gave_up_(why.c_str());
}

void PulseOutput::on_context(pa_context* c, void* self) {
    auto* o = static_cast<PulseOutput*>(self);
    const pa_context_state_t st = pa_context_get_state(c);
    if (st == PA_CONTEXT_READY) {
        o->drop_limit();
        o->open_stream();
    } else if (!PA_CONTEXT_IS_GOOD(st)) {
        o->give_up(std::string("the sound server is gone: ") + pa_strerror(pa_context_errno(c)));
    }
}

void PulseOutput::open_stream() {
    if (done_) return;
    const pa_sample_spec spec{PA_SAMPLE_S16LE, uint32_t(kSoundRate), uint8_t(kSoundChannels)};
    stream_ = pa_stream_new(ctx_, "the other computer's sound", &spec, nullptr);
    if (stream_ == nullptr) return give_up("the sound server refused a stream");
    pa_buffer_attr attr{};
    attr.maxlength = uint32_t(-1);
    attr.tlength = kTargetBytes;
    // No prebuffering: a stream that waits for a refill after an underrun plays from then on as
    // late as the underrun lasted, on top of the jitter buffer's own delay. Without it the stream
    // keeps the sink's time and what comes too late is dropped by the server.
    attr.prebuf = 0;
    attr.minreq = uint32_t(kBlockBytes);
    attr.fragsize = uint32_t(-1);
    pa_stream_set_state_callback(stream_, on_stream, this);
    pa_stream_set_write_callback(stream_, on_write, this);
    const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
                                         PA_STREAM_INTERPOLATE_TIMING);
    if (pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr) < 0)
        give_up(std::string("the sound server refused a stream: ") +
                pa_strerror(pa_context_errno(ctx_)));
}

void PulseOutput::on_stream(pa_stream* s, void* self) {
    auto* o = static_cast<PulseOutput*>(self);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s)))
        o->give_up(std::string("the sound stream ended: ") +
                   pa_strerror(pa_context_errno(o->ctx_)));
}

// Whole buffers only: the jitter buffer plays out in 10 ms blocks. The latency is read again
// before each pull, as every block written puts the next one 10 ms later.
void PulseOutput::on_write(pa_stream* s, size_t, void* self) {
    auto* o = static_cast<PulseOutput*>(self);
    while (!o->done_ && pa_stream_writable_size(s) >= kBlockBytes) {
        pa_usec_t latency = 0;
        int negative = 0;
        if (pa_stream_get_latency(s, &latency, &negative) == 0)
            o->latency_us_ = negative != 0 ? 0 : latency;
        o->pull_(o->block_.data(), kSoundPacketFrames, base::SystemClock::instance().now_us());
        if (pa_stream_write(s, o->block_.data(), kBlockBytes, nullptr, 0, PA_SEEK_RELATIVE) < 0)
            return o->give_up("the sound server took no more sound");
    }
}

void PulseOutput::on_time_up(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
    auto* o = static_cast<PulseOutput*>(self);
    o->give_up("the sound server did not answer within 2 s");
}

}  // namespace

std::unique_ptr<SoundOutput> make_pulse_sound_output() {
    return std::make_unique<PulseOutput>();
}

}  // namespace platform
