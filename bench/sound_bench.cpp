// The viewer's sound playout on a private PulseAudio server: a host engine sends 10 ms Opus
// packets of silence with a 50 ms burst of tone every half second to a viewer engine on loopback
// (both brought up by hand). Mouth: the burst's first packet handed to zn_ep_send_audio. Ear: the
// viewer's sound object (jitter buffer, libopus, PulseAudio output) pulling the burst's first
// loud block, plus the stream's latency as PulseAudio reports it. Beside it, in the same run, the
// same packets through a second jitter buffer pulled every 10 ms by a plain thread, no device; and
// the floor of the device: the same packets decoded as they come and written to a bare PulseAudio
// playback stream (libpulse-simple) with the output's buffer attributes and flags (but the
// server's prebuffer), heard when the first loud block is written plus the latency PulseAudio
// reports for its first frame. That stream is opened first and fed silence until the private
// null sink plays in real time.
//
// Not a Google Benchmark: one real-time trial. Usage: sound_bench [seconds]
#include <pulse/error.h>
#include <pulse/simple.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desk/jitter_buffer.h"
#include "desk/sound_player.h"
#include "ep.h"
#include "load_average.h"
#include "loopback_session.h"
#include "platform/sound_encoder.h"
#include "session.h"
#include "support/pulse_daemon.h"
#include "support/temp_dir.h"

namespace {

constexpr int kFrames = platform::kSoundPacketFrames;
constexpr uint32_t kBurstEvery = 50;  // packets: half a second
constexpr uint32_t kBurstLength = 5;  // packets: 50 ms
constexpr pa_usec_t kBlockUs = 10'000;  // one packet

double pct(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// Notes when a loud block starts after a quiet one.
struct Ear {
    std::mutex mu;
    std::vector<uint64_t> heard_us;
    bool loud = false;

    void look(const int16_t* out, size_t frames, uint64_t when_us) {
        bool any = false;
        for (size_t i = 0; i < frames * 2 && !any; ++i) any = std::abs(out[i]) > 2000;
        std::lock_guard lock(mu);
        if (any && !loud) heard_us.push_back(when_us);
        loud = any;
    }
};

// The PulseAudio output with an ear on what it pulls.
class Tap final : public platform::SoundOutput {
  public:
    explicit Tap(Ear* ear) : inner_(platform::make_pulse_sound_output()), ear_(ear) {}
    bool start(Pull pull, GaveUp gave_up) override {
        auto* inner = inner_.get();
        return inner_->start(
            [pull, inner, ear = ear_](int16_t* out, size_t frames, uint64_t now_us) {
                pull(out, frames, now_us);
                ear->look(out, frames, now_us + inner->latency_us());
            },
            std::move(gave_up));
    }
    void stop() override { inner_->stop(); }

  private:
    std::unique_ptr<platform::SoundOutput> inner_;
    Ear* ear_;
};

// The bare PulseAudio stream: packets decoded as they come, written by a thread of its own.
class BarePulse {
  public:
    explicit BarePulse(Ear* ear) : decoder_(platform::make_sound_decoder()), ear_(ear) {
        const pa_sample_spec spec{PA_SAMPLE_S16LE, uint32_t(platform::kSoundRate),
                                  uint8_t(platform::kSoundChannels)};
        const auto block = uint32_t(kFrames * platform::kSoundChannels * sizeof(int16_t));
        // The output's attributes (30 ms target, one packet's request) but the server's
        // prebuffer: written only as packets come, a stream without one would play ahead of them
        // and the server would drop each as too late.
        const pa_buffer_attr attr{uint32_t(-1), 3 * block, uint32_t(-1), block, uint32_t(-1)};
        int error = 0;
        pa_ = pa_simple_new(nullptr, "sound_bench", PA_STREAM_PLAYBACK, nullptr, "bare", &spec,
                            nullptr, &attr, &error);
        if (pa_ == nullptr) {
            std::fprintf(stderr, "sound_bench: no bare stream: %s\n", pa_strerror(error));
            return;
        }
        prime();
        thread_ = std::thread([this] { run(); });
    }
    ~BarePulse() {
        {
            std::lock_guard hold(mu_);
            quit_ = true;
            cv_.notify_all();
        }
        if (thread_.joinable()) thread_.join();
        if (pa_ != nullptr) pa_simple_free(pa_);
    }
    void put(const uint8_t* d, int n) {
        std::vector<int16_t> pcm(size_t(kFrames) * platform::kSoundChannels);
        if (n <= 0 || decoder_->decode(d, size_t(n), pcm.data(), kFrames) <= 0) return;
        std::lock_guard hold(mu_);
        blocks_.push_back(std::move(pcm));
        cv_.notify_all();
    }

  private:
    // An idle null sink has played up to 2 s ahead (its largest latency), and the first stream to
    // connect waits, its writes blocked, until that time has come; PulseAudio's reported latency
    // does not show it. Silence in real time until a write has blocked and ten more went through
    // (3 s at most), so that neither stream measured starts behind the sink.
    void prime() {
        using Clock = std::chrono::steady_clock;
        std::vector<int16_t> silence(size_t(kFrames) * platform::kSoundChannels);
        const auto end = Clock::now() + std::chrono::seconds(3);
        int after = -1, error = 0;
        while (Clock::now() < end && after < 10) {
            const auto t = Clock::now();
            if (pa_simple_write(pa_, silence.data(), silence.size() * sizeof(int16_t), &error) < 0)
                return;
            if (Clock::now() - t > std::chrono::milliseconds(200))
                after = 0;
            else if (after >= 0)
                ++after;
        }
    }

    void run() {
        std::unique_lock hold(mu_);
        for (;;) {
            cv_.wait(hold, [&] { return quit_ || !blocks_.empty(); });
            if (quit_) return;
            const std::vector<int16_t> pcm = std::move(blocks_.front());
            blocks_.pop_front();
            hold.unlock();
            int error = 0;
            pa_simple_write(pa_, pcm.data(), pcm.size() * sizeof(int16_t), &error);
            // The latency counts to the block's last frame; the loud one is its first.
            const pa_usec_t latency = pa_simple_get_latency(pa_, &error);
            const pa_usec_t first = latency > kBlockUs ? latency - kBlockUs : 0;
            ear_->look(pcm.data(), kFrames, zn_now_us() + first);
            hold.lock();
        }
    }

    std::unique_ptr<platform::SoundDecoder> decoder_;
    Ear* ear_;
    pa_simple* pa_ = nullptr;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::vector<int16_t>> blocks_;
    bool quit_ = false;
    std::thread thread_;
};

struct Viewer {
    desk::SoundPlayer* player = nullptr;
    desk::ajb* bare = nullptr;
    BarePulse* pulse = nullptr;
    static void on_audio(void* u, const uint8_t* d, int n, uint32_t seq, int64_t) {
        auto* v = static_cast<Viewer*>(u);
        const uint64_t now = zn_now_us();
        v->player->put(seq, now, d, size_t(n));
        desk::ajb_put(v->bare, seq, now, d, size_t(n));
        v->pulse->put(d, n);
    }
};

zn_ep* start_ep(uint32_t role, const std::string& dir, void* user) {
    EndpointConfig c{};
    c.role = role;
    c.state_dir = dir.c_str();
    c.user = user;
    c.on_audio = Viewer::on_audio;
    c.idle_timeout_ms = -1;
    return zn_ep_start(&c);
}

// Sends for the given time; the send time of each burst's first packet.
std::vector<uint64_t> mouth(zn_ep* host, double seconds) {
    auto enc = platform::make_sound_encoder();
    std::vector<float> pcm(size_t(kFrames) * 2);
    uint8_t packet[1000];
    std::vector<uint64_t> sent;
    const auto every = std::chrono::milliseconds(10);
    const auto count = uint32_t(seconds * 100);
    auto t = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < count; ++i, t += every) {
        std::this_thread::sleep_until(t);
        const bool loud = i >= kBurstEvery && i % kBurstEvery < kBurstLength;
        for (int f = 0; f < kFrames; ++f) {
            const double s =
                loud ? 0.5 * std::sin(2 * M_PI * 1000 * (i * kFrames + f) / 48000.0) : 0;
            pcm[2 * size_t(f)] = pcm[2 * size_t(f) + 1] = float(s);
        }
        const int len = enc->encode(pcm.data(), packet, sizeof packet);
        const uint64_t now = zn_now_us();
        if (len > 0 && zn_ep_send_audio(host, packet, size_t(len), i + 1, now) == 0 && loud &&
            i % kBurstEvery == 0)
            sent.push_back(now);
    }
    return sent;
}

// Latencies in ms: each burst sent matched with the first onset heard after it.
std::vector<double> match(const std::vector<uint64_t>& sent, std::vector<uint64_t> heard) {
    std::vector<double> ms;
    size_t h = 0;
    for (uint64_t s : sent) {
        while (h < heard.size() && heard[h] < s) ++h;
        if (h < heard.size() && heard[h] - s < 400'000) ms.push_back(double(heard[h++] - s) / 1000);
    }
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    if (zn_crypto_init() != 0) return 1;
    test_support::PulseDaemon pulse;
    if (!pulse.ok()) {
        std::fprintf(stderr, "sound_bench: %s\n", pulse.error().c_str());
        return 1;
    }
    setenv("PULSE_SERVER", pulse.server().c_str(), 1);
    test_support::TempDir dir("sound_bench");
    Ear ear, bare_ear, pulse_ear;
    auto decoder = platform::make_sound_decoder();
    BarePulse pulse_floor(&pulse_ear);
    Viewer v;
    v.pulse = &pulse_floor;
    desk::SoundPlayer player(platform::make_sound_decoder(), std::make_unique<Tap>(&ear), false);
    v.player = &player;
    v.bare = desk::ajb_new(desk::ajb_decode_platform, decoder.get());
    zn_ep* host = start_ep(ZN_ROLE_HOST, dir.sub("host"), nullptr);
    zn_ep* viewer = start_ep(ZN_ROLE_VIEWER, dir.sub("viewer"), &v);
    if (host == nullptr || viewer == nullptr) return 1;
    zn::SessionKeys keys{};
    randombytes_buf(&keys, sizeof keys);
    bench::bring_up(host, viewer->bound_port, keys);
    bench::bring_up(viewer, host->bound_port, keys);
    std::atomic<bool> running{true};
    std::thread bare_pull([&] {
        std::vector<int16_t> out(size_t(kFrames) * 2);
        auto t = std::chrono::steady_clock::now();
        while (running) {
            t += std::chrono::milliseconds(10);
            std::this_thread::sleep_until(t);
            const uint64_t now = zn_now_us();
            desk::ajb_get(v.bare, out.data(), kFrames, now);
            bare_ear.look(out.data(), kFrames, now);
        }
    });
    const auto sent = mouth(host, seconds);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    running = false;
    bare_pull.join();
    player.stop();
    zn_ep_stop_checked(viewer);
    zn_ep_stop_checked(host);
    std::vector<double> out_ms, bare_ms, pulse_ms;
    {
        std::lock_guard a(ear.mu), b(bare_ear.mu), c(pulse_ear.mu);
        out_ms = match(sent, ear.heard_us);
        bare_ms = match(sent, bare_ear.heard_us);
        pulse_ms = match(sent, pulse_ear.heard_us);
    }
    desk::ajb_free(v.bare);
    const double p50 = pct(out_ms, 0.5), p99 = pct(out_ms, 0.99);
    const double b50 = pct(bare_ms, 0.5), b99 = pct(bare_ms, 0.99);
    const double f50 = pct(pulse_ms, 0.5), f99 = pct(pulse_ms, 0.99);
    std::printf("bursts %zu | heard via PulseAudio %zu, bare %zu, bare PulseAudio %zu\n",
                sent.size(), out_ms.size(), bare_ms.size(), pulse_ms.size());
    std::printf(
        "mouth->ear   p50 %6.2f ms  p99 %6.2f ms (output: jitter buffer, Opus, PulseAudio)\n", p50,
        p99);
    std::printf("mouth->bare  p50 %6.2f ms  p99 %6.2f ms (the same jitter buffer, no device)\n",
                b50, b99);
    std::printf(
        "output adds  p50 %+6.2f ms (goal <= 30)  p99 %+6.2f ms (goal <= 40)  ratio p50 %.2fx\n",
        p50 - b50, p99 - b99, b50 > 0 ? p50 / b50 : 0.0);
    std::printf(
        "mouth->pulse p50 %6.2f ms  p99 %6.2f ms (bare PulseAudio stream, the same attributes)\n",
        f50, f99);
    std::printf(
        "over bare PulseAudio  p50 %+6.2f ms (goal <= 10)  p99 %+6.2f ms (goal <= 20)  every "
        "burst heard: %s  load %s\n",
        p50 - f50, p99 - f99, out_ms.size() == sent.size() ? "yes" : "no", bench::load_average().c_str());
    return 0;
}
