// Delay the audio jitter buffer adds under a jitter trace, and its cost per 10 ms of sound.
// Each iteration plays 20 s of virtual time: a packet every 10 ms, each delayed by the trace,
// and a device pull of 480 frames every 10 ms. The counters give the playout delay above the
// fastest path (what the buffer adds), its target, and what was concealed, skipped or late.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "baseline_reporter.h"
#include "desk/jitter_buffer.h"

namespace {

constexpr uint64_t kStart = 100'000'000'000;
constexpr uint32_t kPackets = 2000;

struct Arrival {
    uint64_t at;
    uint32_t seq;
};

// Network delay of each packet (µs); UINT64_MAX = lost.
using Trace = std::vector<uint64_t>;

Trace steady_trace() {
    return Trace(kPackets, 5'000);
}

// Mostly small variation, now and then a queue building up, and 1 % loss: 70 % of packets
// within 10 ms of the fastest, 25 % up to 40 ms, 5 % up to 80 ms.
Trace jitter_trace() {
    Trace t(kPackets);
    uint32_t x = 12345;
    auto next = [&x](uint32_t mod) {
        x = x * 1103515245u + 12345u;
        return (x >> 8) % mod;
    };
    for (auto& d : t) {
        const uint32_t kind = next(100);
        if (kind == 0)
            d = UINT64_MAX;
        else if (kind < 71)
            d = 5'000 + next(10'000);
        else if (kind < 96)
            d = 15'000 + next(30'000);
        else
            d = 45'000 + next(40'000);
    }
    return t;
}

int decode(void*, const uint8_t* packet, size_t, int16_t* out) {
    std::fill(out, out + 960, packet ? int16_t{packet[0]} : int16_t{0});
    return 480;
}

void run_trace(benchmark::State& state, const Trace& trace) {
    std::vector<Arrival> arrivals;
    for (uint32_t n = 0; n < kPackets; ++n) {
        if (trace[n] != UINT64_MAX) arrivals.push_back({kStart + n * 10'000ull + trace[n], n});
    }
    std::stable_sort(arrivals.begin(), arrivals.end(),
                     [](const Arrival& a, const Arrival& z) { return a.at < z.at; });
    std::vector<int16_t> out(960);
    const uint8_t packet[80] = {1};
    double delay_sum = 0, target_sum = 0;
    int64_t delay_max = 0, samples = 0;
    desk::AjbStats last{};
    for (auto _ : state) {
        desk::ajb* b = desk::ajb_new(decode, nullptr);
        size_t next = 0;
        for (uint64_t now = kStart + 3'000; now < kStart + kPackets * 10'000ull; now += 10'000) {
            for (; next < arrivals.size() && arrivals[next].at <= now; ++next) {
                desk::ajb_put(b, arrivals[next].seq, arrivals[next].at, packet, sizeof packet);
            }
            desk::ajb_get(b, out.data(), 480, now);
            // The first 2 s measure the path; count only what follows.
            if (now < kStart + 2'000'000) continue;
            const auto s = desk::ajb_stats(b);
            delay_sum += static_cast<double>(s.delay_ms);
            target_sum += static_cast<double>(s.target_us) / 1000.0;
            delay_max = std::max(delay_max, s.delay_ms);
            ++samples;
        }
        last = desk::ajb_stats(b);
        desk::ajb_free(b);
    }
    state.counters["added_delay_ms"] = delay_sum / static_cast<double>(samples);
    state.counters["max_delay_ms"] = static_cast<double>(delay_max);
    state.counters["target_ms"] = target_sum / static_cast<double>(samples);
    state.counters["concealed"] = static_cast<double>(last.concealed);
    state.counters["skipped"] = static_cast<double>(last.dropped);
    state.counters["late"] = static_cast<double>(last.late);
    state.SetItemsProcessed(state.iterations() * kPackets);
}

void BM_BaselineSteady(benchmark::State& state) {
    run_trace(state, steady_trace());
}
BENCHMARK(BM_BaselineSteady)->Unit(benchmark::kMillisecond);

void BM_JitterTrace(benchmark::State& state) {
    run_trace(state, jitter_trace());
}
BENCHMARK(BM_JitterTrace)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return bench::run(argc, argv);
}
