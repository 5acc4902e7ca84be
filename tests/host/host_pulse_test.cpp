// The host's sound from a private PulseAudio server: a tone played here comes to the viewer as
// consecutive Opus packets that decode to that tone; without a server the session goes on with
// pictures and says why there is no sound.
#include <cmath>
#include <cstdlib>

#include "host_sim.h"
#include "platform/linux_host.h"
#include "support/pulse_daemon.h"
#include "support/tone_power.h"

namespace hosttest {
namespace {

using platform::FrameStatus;

// The strongest frequency of a mono signal among 100 Hz steps (Goertzel at each).
int loudest_hz(const std::vector<float>& s) {
    int best = 0;
    double best_power = 0;
    for (int hz = 100; hz <= 2000; hz += 20) {
        const double power = test_support::tone_power(s.data(), s.size(), hz);
        if (power > best_power) {
            best_power = power;
            best = hz;
        }
    }
    return best;
}

class Pulse : public HostSim {
  protected:
    void use_pulse(const std::string& server) {
        setenv("PULSE_SERVER", server.c_str(), 1);
        adjust_platform = [](desk::HostPlatform& p) {
            p.sound = platform::make_pulse_sound_source();
            p.sound_encoder = platform::make_sound_encoder();
        };
    }
    ~Pulse() override { unsetenv("PULSE_SERVER"); }
};

TEST_F(Pulse, APlayedToneArrivesAsConsecutivePacketsOfThatTone) {
    test_support::PulseDaemon pulse;
    ASSERT_TRUE(pulse.ok()) << pulse.error();
    use_pulse(pulse.server());
    platform::start_tone(440, 0.1);
    start_host();
    bring_up();
    ASSERT_TRUE(
        run_real_until([&] { return viewer_seen.audio.size() >= 60; }, std::chrono::seconds(10)))
        << viewer_seen.audio.size() << " packets";
    auto decoder = platform::make_sound_decoder();
    std::vector<float> mono;
    for (size_t i = 0; i < viewer_seen.audio.size(); ++i) {
        const auto& [seq, packet] = viewer_seen.audio[i];
        if (i > 0) {
            ASSERT_EQ(seq, viewer_seen.audio[i - 1].first + 1);
        }
        int16_t pcm[480 * 2];
        ASSERT_EQ(decoder->decode(packet.data(), packet.size(), pcm, 480), 480);
        for (int f = 0; f < 480; ++f) mono.push_back(pcm[2 * f] / 32768.0f);
    }
    mono.erase(mono.begin(), mono.begin() + 480 * 5);  // the codec's start
    EXPECT_EQ(loudest_hz(mono), 440);
}

TEST_F(Pulse, NoServerLeavesThePicturesAndSaysWhy) {
    test_support::TempDir none{"no-pulse"};
    use_pulse("unix:" + none.sub("nothing.sock"));
    start_host();
    bring_up();
    ASSERT_TRUE(run_real_until([&] { return screen->running(); }, std::chrono::seconds(5)));
    EXPECT_TRUE(logged("no sound: "));
    screen->push(FrameStatus::kComplete);
    run(20 * kMs);
    EXPECT_EQ(viewer_seen.frames.size(), 1u);
    EXPECT_TRUE(host_up());
}

}  // namespace
}  // namespace hosttest
