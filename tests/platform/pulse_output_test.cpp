// Playout on a private PulseAudio server: what the pull writes reaches the sink in whole 10 ms
// buffers, stop ends the pulls, a server that goes away ends playout through the give-up call and
// a missing server never blocks the start.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/sound_output.h"
#include "support/eventually.h"
#include "support/pulse_daemon.h"
#include "support/pulse_recorder.h"
#include "support/temp_dir.h"
#include "support/tone_power.h"

namespace {

using Clock = std::chrono::steady_clock;

// Writes a 1 kHz sine and counts what it was asked for.
struct Tone {
    std::atomic<uint64_t> pulls{0};
    std::atomic<bool> odd_size{false};
    std::atomic<bool> after_stop{false};
    std::atomic<bool> stopped{false};
    uint64_t frame = 0;

    platform::SoundOutput::Pull pull() {
        return [this](int16_t* out, size_t frames, uint64_t) {
            if (stopped) after_stop = true;
            if (frames != platform::kSoundPacketFrames) odd_size = true;
            for (size_t i = 0; i < frames; ++i, ++frame) {
                const auto s = int16_t(8000 * std::sin(2 * M_PI * 1000 * double(frame) / 48000));
                out[2 * i] = out[2 * i + 1] = s;
            }
            ++pulls;
        };
    }
};

class PulseOutput : public ::testing::Test {
  protected:
    void use(const std::string& server) { setenv("PULSE_SERVER", server.c_str(), 1); }
    ~PulseOutput() override { unsetenv("PULSE_SERVER"); }
};

TEST_F(PulseOutput, PlaysWholeBuffersUntilStopped) {
    test_support::PulseDaemon pulse;
    ASSERT_TRUE(pulse.ok()) << pulse.error();
    use(pulse.server());
    test_support::PulseRecorder monitor(pulse.server(), pulse.kMonitor);
    ASSERT_TRUE(monitor.ok());
    Tone tone;
    std::atomic<bool> gave_up{false};
    auto out = platform::make_pulse_sound_output();
    ASSERT_TRUE(out->start(tone.pull(), [&](const char*) { gave_up = true; }));
    // Heard: 1 kHz stands far above 1.5 kHz in the sink's monitor.
    ASSERT_TRUE(test_support::eventually([&] {
        const auto s = monitor.left();
        if (s.size() < 4800) return false;
        const float* last = s.data() + s.size() - 960;
        return test_support::tone_power(last, 960, 1000) >
               100 * test_support::tone_power(last, 960, 1500) + 1;
    })) << tone.pulls.load()
        << " pulls";
    out->stop();
    tone.stopped = true;
    EXPECT_FALSE(tone.odd_size);
    EXPECT_FALSE(gave_up);
    out.reset();
    EXPECT_FALSE(tone.after_stop);
}

TEST_F(PulseOutput, AServerThatGoesAwayEndsPlayout) {
    test_support::PulseDaemon pulse;
    ASSERT_TRUE(pulse.ok()) << pulse.error();
    use(pulse.server());
    Tone tone;
    std::atomic<bool> gave_up{false};
    auto out = platform::make_pulse_sound_output();
    ASSERT_TRUE(out->start(tone.pull(), [&](const char*) { gave_up = true; }));
    ASSERT_TRUE(test_support::eventually([&] { return tone.pulls > 10; }));
    pulse.kill_now();
    ASSERT_TRUE(test_support::eventually([&] { return gave_up.load(); }));
    const uint64_t pulls = tone.pulls;
    const auto before = Clock::now();
    out->stop();
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(1));
    EXPECT_EQ(pulls, tone.pulls.load());
}

TEST_F(PulseOutput, NoServerNeverBlocksTheStart) {
    test_support::TempDir none{"no-pulse"};
    use("unix:" + none.sub("nothing.sock"));
    Tone tone;
    std::atomic<bool> gave_up{false};
    auto out = platform::make_pulse_sound_output();
    const auto before = Clock::now();
    const bool started = out->start(tone.pull(), [&](const char*) { gave_up = true; });
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(1));
    if (started) {
        EXPECT_TRUE(
            test_support::eventually([&] { return gave_up.load(); }, std::chrono::seconds(5)));
    }
    out->stop();
    EXPECT_EQ(0u, tone.pulls.load());
}

}  // namespace
