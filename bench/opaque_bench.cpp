// Cost of the password exchange's client login finish at the production Argon2id costs (64 MiB,
// 3 passes, 4 lanes): wall time, process CPU time and peak resident memory, for one finish and
// for two at once. Ratios are against one bare production stretch.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "account/opaque.h"
#include "account/opaque_ksf.h"
#include "account/opaque_server.h"
#include "baseline_reporter.h"

namespace {

constexpr std::string_view kPassword = "correct horse battery staple";
constexpr uint8_t kCredentialId[] = {'b', 'e', 'n', 'c', 'h'};

// Resident memory in KiB from /proc/self/status: "VmRSS" now, "VmHWM" the peak.
long status_kib(const std::string& field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

// Peak memory of one call above what was resident before it. Writing 5 to clear_refs resets the
// kernel's peak, so each call is measured on its own.
template <typename F>
double peak_mib(F&& f) {
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    const long before = status_kib("VmRSS");
    f();
    return static_cast<double>(status_kib("VmHWM") - before) / 1024.0;
}

// A registered account and a login ready for its finish.
struct Fixture {
    Fixture() {
        const auto& suite = opaque::production_suite();
        setup = std::move(*opaque::server::make_setup());
        auto reg = opaque::register_start(kPassword);
        auto response = opaque::server::registration_response(setup, reg->request, kCredentialId);
        record = *opaque::register_finish(std::move(*reg), kPassword, *response, suite);
    }
    std::pair<opaque::Login, std::array<uint8_t, opaque::kKe2Bytes>> login() {
        auto l = std::move(*opaque::login_start(kPassword));
        auto r = opaque::server::login_respond(setup, record, kCredentialId, l.ke1);
        return {std::move(l), r->ke2};
    }
    opaque::server::Setup setup;
    std::array<uint8_t, opaque::kRecordBytes> record{};
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_BaselineArgon2idStretch(benchmark::State& state) {
    std::array<uint8_t, 64> in{}, out;
    double peak = 0;
    for (auto _ : state) {
        peak = std::max(
            peak, peak_mib([&] { benchmark::DoNotOptimize(opaque::argon2id_stretch(in, out)); }));
    }
    state.counters["peak_MiB"] = peak;
}
BENCHMARK(BM_BaselineArgon2idStretch)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

void BM_LoginFinish(benchmark::State& state) {
    auto& f = fixture();
    double peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto [login, ke2] = f.login();
        state.ResumeTiming();
        peak = std::max(peak, peak_mib([&] {
                            auto ke3 = opaque::login_finish(std::move(login), kPassword, ke2);
                            if (!ke3) state.SkipWithError("login failed");
                        }));
    }
    state.counters["peak_MiB"] = peak;
}
BENCHMARK(BM_LoginFinish)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_LoginFinishTwoAtOnce(benchmark::State& state) {
    auto& f = fixture();
    double peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto a = f.login();
        auto b = f.login();
        state.ResumeTiming();
        peak = std::max(
            peak, peak_mib([&] {
                bool ok_a = false, ok_b = false;
                std::thread t([&] {
                    ok_a =
                        opaque::login_finish(std::move(a.first), kPassword, a.second).has_value();
                });
                ok_b = opaque::login_finish(std::move(b.first), kPassword, b.second).has_value();
                t.join();
                if (!ok_a || !ok_b) state.SkipWithError("login failed");
            }));
    }
    state.counters["peak_MiB"] = peak;
}
BENCHMARK(BM_LoginFinishTwoAtOnce)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
    return bench::run(argc, argv);
}
