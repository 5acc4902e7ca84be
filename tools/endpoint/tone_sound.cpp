// The host's sine as Opus and the viewer's playout summary.
#include "tone_sound.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "platform/sound_encoder.h"
#include "platform/test_switches.h"

namespace tool {

// The encoder made here is a probe and is dropped at once, since loop() makes its own. Probing
// first lets a missing encoder be reported to the caller before a thread exists.
bool ToneSender::start() {
    if (!platform::make_sound_encoder()) return false;
    running_ = true;
    thread_ = std::thread([this] { loop(); });
    return true;
}

void ToneSender::stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
}

// Packets go out every 10 ms on the clock; a new session starts a new stream at sequence 1.
void ToneSender::loop() {
    auto encoder = platform::make_sound_encoder();
    constexpr int kFrames = platform::kSoundPacketFrames;
    std::vector<float> pcm(size_t(kFrames) * 2);
    uint8_t packet[1000];
    // Counts samples across packets and sessions without a reset, so the phase of the sine runs on
    // from one packet to the next.
    uint64_t frame = 0;
    uint32_t seq = 0;
    uint64_t session = 0;
    auto next = std::chrono::steady_clock::now();
    while (running_) {
        std::this_thread::sleep_until(next);
        // Advances the schedule, not the current time, so time spent encoding does not slow the
        // packet rate.
        next += std::chrono::milliseconds(10);
        const uint64_t now_session = zn_ep_video_epoch(ep_);
        if (now_session == 0) continue;
        if (now_session != session) {
            session = now_session;
            seq = 0;
            encoder->reset();
        }
        for (int i = 0; i < kFrames; ++i, ++frame) {
            // One sine period is 48000 / hz_ samples: at 480 Hz, 100 samples. The same value goes
            // to left and right, which are interleaved in pcm.
            const float s = float(0.3 * std::sin(2 * M_PI * hz_ * double(frame) / 48000));
            pcm[2 * size_t(i)] = pcm[2 * size_t(i) + 1] = s;
        }
        const int len = encoder->encode(pcm.data(), packet, sizeof packet);
        // The number is raised only for a packet that was encoded, so an encoder error leaves no
        // gap. After the reset to 0 the first packet carries 1.
        if (len > 0) zn_ep_send_audio(ep_, packet, size_t(len), ++seq, zn_now_us());
    }
}

std::unique_ptr<desk::SoundPlayer> make_tool_player() {
    return std::make_unique<desk::SoundPlayer>(platform::make_sound_decoder(),
                                               platform::make_pulse_sound_output(),
                                               platform::test_switch_set("ZENTRA_SILENT"));
}

void print_sound_line(const desk::SoundPlayer& player) {
    std::printf("sound packets=%llu decoded=%llu output=%s\n",
                static_cast<unsigned long long>(player.packets()),
                static_cast<unsigned long long>(player.decoded()),
                player.playing() ? "pulse" : "none");
    std::fflush(stdout);
}

}  // namespace tool
