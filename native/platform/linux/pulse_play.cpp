// Playback on the default PulseAudio output: the chime (one sound at a time, a new one replacing
// the one playing) and the test tone.
#include <pulse/simple.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/linux_host.h"
#include "platform/wav.h"

namespace platform {
namespace {

// The chime's player: one thread, the sound to play next, and a number that tells the sound
// playing that it was replaced.
struct Chime {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<WavSound> next;
    std::atomic<uint64_t> generation{0};
    bool running = false;

    void play(WavSound s) {
        std::lock_guard hold(mu);
        next = std::move(s);
        ++generation;
        cv.notify_all();
        if (!running) {
            running = true;
            std::thread([this] { loop(); }).detach();
        }
    }

    void loop() {
        for (;;) {
            WavSound s;
            uint64_t g;
            {
                std::unique_lock hold(mu);
                cv.wait(hold, [this] { return next.has_value(); });
                s = std::move(*next);
                next.reset();
                g = generation;
            }
            play_now(s, g);
        }
    }

    void play_now(const WavSound& s, uint64_t g) {
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, uint32_t(s.rate), uint8_t(s.channels)};
        pa_simple* out = pa_simple_new(nullptr, "Halvane", PA_STREAM_PLAYBACK, nullptr, "chime",
                                       &spec, nullptr, nullptr, nullptr);
        if (out == nullptr) return;
        // About 10 ms at a time, so that a newer chime cuts in soon.
        const size_t step = size_t(s.rate / 100) * size_t(s.channels);
        for (size_t i = 0; i < s.samples.size() && generation == g; i += step) {
            const size_t n = std::min(step, s.samples.size() - i);
            if (pa_simple_write(out, s.samples.data() + i, n * sizeof(float), nullptr) < 0) break;
        }
        if (generation == g) {
            pa_simple_drain(out, nullptr);
        } else {
            pa_simple_flush(out, nullptr);
        }
        pa_simple_free(out);
    }
};

Chime& chime() {
    static auto* c = new Chime;  // lives as long as its detached thread
    return *c;
}

void tone_loop(double hz, double amplitude) {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 2};
    pa_simple* out = pa_simple_new(nullptr, "Halvane", PA_STREAM_PLAYBACK, nullptr, "test tone",
                                   &spec, nullptr, nullptr, nullptr);
    if (out == nullptr) return;
    float buffer[480 * 2];
    double phase = 0;
    const double step = 2 * M_PI * hz / 48000;
    for (;;) {
        for (int i = 0; i < 480; ++i) {
            buffer[2 * i] = buffer[2 * i + 1] = float(amplitude * std::sin(phase));
            phase = std::fmod(phase + step, 2 * M_PI);
        }
        if (pa_simple_write(out, buffer, sizeof buffer, nullptr) < 0) break;
    }
    pa_simple_free(out);
}

}  // namespace

void play_sound_file(const uint8_t* bytes, size_t length) {
    WavSound s;
    if (!read_wav(bytes, length, &s)) return;
    chime().play(std::move(s));
}

void start_tone(double hz, double amplitude) {
    static std::once_flag once;
    std::call_once(once, [hz, amplitude] { std::thread(tone_loop, hz, amplitude).detach(); });
}

}  // namespace platform
