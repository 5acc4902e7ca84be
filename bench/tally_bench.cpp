// The session tally's cost per statistics sample: a session of 10^6 samples (the round-trip
// reservoir halved many times over) against one of 10^4, measured in the same run. Each
// benchmark reports the time per sample, so the printed ratio is the per-sample cost of the long
// session relative to the short one: about 1 when a sample costs constant time.
#include <benchmark/benchmark.h>

#include <chrono>

#include "baseline_reporter.h"
#include "view/report.h"

namespace {

void run_session(benchmark::State& state) {
    const auto samples = static_cast<uint64_t>(state.range(0));
    for (auto _ : state) {
        report::Tally tally("5f0c7a0e", "1.0.59", 0);
        tally.connected(1'000'000, false);
        const auto start = std::chrono::steady_clock::now();
        for (uint64_t i = 0; i < samples; ++i) {
            const double jitter = static_cast<double>(i % 17);
            tally.sample(2'000'000 + i * 1'000'000, report::Sample{20.0 + jitter, 4000.0 + jitter,
                                                                   0.001 * jitter, i * 30, false});
        }
        benchmark::DoNotOptimize(tally.rtt_samples().data());
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count() / static_cast<double>(samples));  // per sample
    }
}

void BM_Baseline_SamplesOfA10kSession(benchmark::State& state) {
    run_session(state);
}
void BM_SamplesOfA1MSession(benchmark::State& state) {
    run_session(state);
}

BENCHMARK(BM_Baseline_SamplesOfA10kSession)->Arg(10'000)->UseManualTime();
BENCHMARK(BM_SamplesOfA1MSession)->Arg(1'000'000)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    return bench::run(argc, argv);
}
