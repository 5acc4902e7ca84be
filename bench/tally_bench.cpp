// The session tally's cost per statistics sample: sessions of 10^6 samples (the round-trip
// reservoir halved many times over) against sessions of 10^4, measured in the same run. Both
// run 10^6 samples, one per iteration (the short sessions a hundred times over), so the printed
// ratio is the per-sample cost of the long session relative to the short one: about 1 when a
// sample costs constant time.
#include <benchmark/benchmark.h>

#include <memory>

#include "baseline_reporter.h"
#include "view/report.h"

namespace {

constexpr int64_t kSamples = 1'000'000;

std::unique_ptr<report::Tally> new_session() {
    auto tally = std::make_unique<report::Tally>("5f0c7a0e", "1.0.59", 0);
    tally->connected(1'000'000, false);
    return tally;
}

void run_sessions(benchmark::State& state, uint64_t session_length) {
    auto tally = new_session();
    uint64_t i = 0;
    for (auto _ : state) {
        if (i == session_length) {
            benchmark::DoNotOptimize(tally->rtt_samples().data());
            tally = new_session();
            i = 0;
        }
        const double jitter = static_cast<double>(i % 17);
        tally->sample(2'000'000 + i * 1'000'000, report::Sample{20.0 + jitter, 4000.0 + jitter,
                                                                0.001 * jitter, i * 30, false});
        ++i;
    }
    benchmark::DoNotOptimize(tally->rtt_samples().data());
}

void BM_Baseline_SamplesOf10kSessions(benchmark::State& state) {
    run_sessions(state, 10'000);
}
void BM_SamplesOfA1MSession(benchmark::State& state) {
    run_sessions(state, 1'000'000);
}

BENCHMARK(BM_Baseline_SamplesOf10kSessions)->Iterations(kSamples);
BENCHMARK(BM_SamplesOfA1MSession)->Iterations(kSamples);

}  // namespace

int main(int argc, char** argv) {
    return bench::run(argc, argv);
}
