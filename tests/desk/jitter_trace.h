#pragma once
// Runs the jitter buffer on virtual time: a host sends packet n at start + n x 10 ms, each
// arrives after the delay a trace gives it (or never), and a sound device pulls 480 frames every
// 10 ms. Packet n decodes to the sample value 1000 + n (headless scripted decoder), so the
// output and the decoder's calls show what played.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "desk/jitter_buffer.h"
#include "platform/headless/sound_decoder.h"

namespace jitter_trace {

// The delay of packet n in µs, or nullopt when it is lost.
using Delay = std::function<std::optional<uint64_t>(uint32_t seq)>;

inline int16_t value_of(uint32_t seq) {
    return static_cast<int16_t>(1000 + seq % 30000);
}

class Trace {
  public:
    static constexpr uint64_t kStart = 100'000'000'000;  // an arbitrary monotonic time (100000 s)
    static constexpr uint64_t kPullPhase = 3'000;

    Trace() : b_(desk::ajb_new(desk::ajb_decode_platform, &decoder_)) {}
    ~Trace() { desk::ajb_free(b_); }
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;

    // Sends packets [first, first + count) from `send_at` on, and pulls until `until` (µs after
    // kStart). `seq_offset` is added to the packet numbers on the wire.
    void run(uint32_t first, uint32_t count, const Delay& delay, uint64_t until,
             uint32_t seq_offset = 0) {
        struct Arrival {
            uint64_t at;
            uint32_t seq;
        };
        std::vector<Arrival> arrivals;
        for (uint32_t n = first; n < first + count; ++n) {
            if (auto d = delay(n)) arrivals.push_back({kStart + n * 10'000ull + *d, n});
        }
        std::stable_sort(arrivals.begin(), arrivals.end(),
                         [](const Arrival& a, const Arrival& z) { return a.at < z.at; });
        size_t next = 0;
        for (; pull_us_ <= kStart + until; pull_us_ += 10'000) {
            for (; next < arrivals.size() && arrivals[next].at <= pull_us_; ++next) {
                put(arrivals[next].seq + seq_offset, arrivals[next].at,
                    value_of(arrivals[next].seq));
            }
            pull(480);
        }
    }

    void put(uint32_t seq, uint64_t at, int16_t value) {
        const auto p = platform::headless::tone_packet(value);
        desk::ajb_put(b_, seq, at, p.data(), p.size());
    }
    void pull(size_t frames) {
        std::vector<int16_t> out(frames * 2, -1);
        desk::ajb_get(b_, out.data(), frames, pull_us_);
        for (size_t f = 0; f < frames; ++f) left_.push_back(out[f * 2]);
        stats_.push_back(desk::ajb_stats(b_));
    }
    // Moves the device's clock (µs after kStart) for pulls made by hand.
    void set_pull_time(uint64_t us) { pull_us_ = kStart + us; }

    desk::ajb* buffer() { return b_; }
    const std::vector<int16_t>& left() const { return left_; }
    const std::vector<desk::AjbStats>& stats() const { return stats_; }
    desk::AjbStats last() const { return stats_.back(); }
    // The packet values the decoder was given, with kConcealed for concealment.
    const std::vector<int>& played() const { return decoder_.calls(); }

  private:
    platform::headless::ScriptedSoundDecoder decoder_;
    desk::ajb* b_;
    uint64_t pull_us_ = kStart + kPullPhase;
    std::vector<int16_t> left_;
    std::vector<desk::AjbStats> stats_;
};

}  // namespace jitter_trace
