// The host ticket check: a misshaped ticket and one whose key id is unknown must cost no
// cryptography. The baseline is the check of a valid ticket (one SHA-512 and one Ed25519
// verification); the goal: each cheap refusal at least 100 times cheaper, printed as "cheaper"
// lines.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstdio>
#include <map>
#include <string>
#include "engine/host_ticket.h"

namespace {

namespace ht = engine::host_ticket;

struct Setup {
    std::vector<ht::ServiceKey> keys;
    std::vector<uint8_t> valid, misshaped, unknown;
    std::array<uint8_t, 32> viewer{};
    Setup() {
        std::array<uint8_t, 32> pk{}, seed{};
        std::array<uint8_t, 64> sk{};
        seed.fill(1);
        crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
        for (uint64_t i = 0; i < 4; ++i) keys.push_back({1000 + i, pk});  // a few other ids first
        keys.push_back({ht::key_id(pk), pk});
        viewer.fill(7);
        ht::Fields f;
        f.kid = ht::key_id(pk);
        f.host_id = 42;
        f.viewer_pk = viewer;
        f.name = "someone@example";
        f.not_before = 1'700'000'000;
        f.not_after = 1'700'000'300;
        valid = ht::make(f, sk);
        misshaped.assign(valid.begin(), valid.end() - 1);
        f.kid = 7;
        unknown = ht::make(f, sk);
    }
};

const Setup& setup() {
    static const Setup s;
    return s;
}

void run_check(benchmark::State& state, const std::vector<uint8_t>& ticket,
               ht::TicketCheck::Kind want) {
    const auto& s = setup();
    if (ht::check(ticket, s.keys, 42, s.viewer, 1'700'000'100).kind != want)
        state.SkipWithError("wrong verdict");
    for (auto _ : state) {
        benchmark::DoNotOptimize(ht::check(ticket, s.keys, 42, s.viewer, 1'700'000'100));
    }
}

void BM_BaselineValidTicket(benchmark::State& state) {
    run_check(state, setup().valid, ht::TicketCheck::Kind::identified);
}
BENCHMARK(BM_BaselineValidTicket);

void BM_MisshapedTicket(benchmark::State& state) {
    run_check(state, setup().misshaped, ht::TicketCheck::Kind::invalid);
}
BENCHMARK(BM_MisshapedTicket);

void BM_UnknownKeyTicket(benchmark::State& state) {
    run_check(state, setup().unknown, ht::TicketCheck::Kind::unknown_key);
}
BENCHMARK(BM_UnknownKeyTicket);

}  // namespace

namespace {

// How many times cheaper than the valid ticket's check each refusal is.
class CheaperReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs) {
            if (r.run_type == Run::RT_Iteration) cpu_[r.benchmark_name()] = r.GetAdjustedCPUTime();
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const double base = cpu_["BM_BaselineValidTicket"];
        for (const char* name : {"BM_MisshapedTicket", "BM_UnknownKeyTicket"}) {
            if (base > 0 && cpu_[name] > 0) {
                std::printf("%s: %.0fx cheaper than a valid ticket (goal: 100x)\n", name,
                            base / cpu_[name]);
            }
        }
    }

  private:
    std::map<std::string, double> cpu_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    CheaperReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
