// The command router against a hash map of the same names: each iteration routes the 133 command
// names and 10^6 unknown ones (near misses: other letter case, prefixes, one byte more, and
// random names of 1 to 40 bytes). The router must be no slower than the map (ratio <= 1) and
// allocate nothing; allocations are counted through the replaced global operator new.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/dispatch/table.h"
#include "baseline_reporter.h"

namespace {

std::atomic<uint64_t> g_allocations{0};

constexpr size_t kUnknown = 1'000'000;

// The names an iteration routes: the commands, then the unknown ones.
const std::vector<std::string>& names() {
    static const std::vector<std::string> all = [] {
        std::vector<std::string> out;
        const auto rows = app::dispatch::rows();
        for (const auto& row : rows) out.emplace_back(row.name);
        std::mt19937 random(7);
        const auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
        while (out.size() < rows.size() + kUnknown) {
            std::string name(rows[pick(rows.size())].name);
            switch (pick(4)) {
                case 0: name[pick(name.size())] ^= 0x20; break;  // another letter case
                case 1: name.resize(pick(name.size())); break;   // a proper prefix
                case 2: name.push_back('_'); break;              // one byte more
                default: {
                    name.assign(1 + pick(40), 'a');
                    for (char& c : name) c = static_cast<char>('a' + pick(26));
                }
            }
            if (!app::dispatch::route(name)) out.push_back(std::move(name));
        }
        return out;
    }();
    return all;
}

void count_allocations(benchmark::State& state, uint64_t before) {
    state.counters["allocations"] =
        static_cast<double>(g_allocations.load() - before) / static_cast<double>(state.iterations());
    state.counters["names"] = static_cast<double>(names().size());
}

void BM_Baseline_UnorderedMap(benchmark::State& state) {
    std::unordered_map<std::string_view, size_t> map;
    for (size_t i = 0; i < app::dispatch::rows().size(); ++i) map.emplace(app::dispatch::rows()[i].name, i);
    const auto& all = names();
    const uint64_t before = g_allocations.load();
    for (auto _ : state) {
        size_t found = 0;
        for (const auto& name : all) found += map.find(name) != map.end();
        benchmark::DoNotOptimize(found);
    }
    count_allocations(state, before);
}

void BM_Route(benchmark::State& state) {
    const auto& all = names();
    const uint64_t before = g_allocations.load();
    for (auto _ : state) {
        size_t found = 0;
        for (const auto& name : all) found += app::dispatch::route(name).has_value();
        benchmark::DoNotOptimize(found);
    }
    count_allocations(state, before);
}

BENCHMARK(BM_Baseline_UnorderedMap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Route)->Unit(benchmark::kMillisecond);

}  // namespace

// The compiler cannot see that the replacements below pair malloc with free.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop

int main(int argc, char** argv) {
    names();
    return bench::run(argc, argv);
}
