// The screen-change checks an agent's action waits on: grouping the changed pixels of two 192-pixel
// thumbnails (every 10 ms while the screen settles) and the block comparison of a box picture up to
// 2560 pixels a side, each against one plain pass over the same two pictures in the same run.
#include <cstdlib>
#include <random>

#include "baseline_reporter.h"
#include "mcp/act/compare.h"

namespace {

using mcp::act::Gray;

struct Pair {
    Gray a, b;
};

// A noisy picture and a copy with `permille` of its pixels changed by 128 levels.
Pair pair(std::uint32_t w, std::uint32_t h, unsigned permille) {
    std::mt19937 rng(7);
    Pair p{{std::vector<std::uint8_t>(std::size_t{w} * h), w, h}, {}};
    for (auto& v : p.a.bytes) v = static_cast<std::uint8_t>(rng());
    p.b = p.a;
    for (auto& v : p.b.bytes)
        if (rng() % 1000 < permille) v ^= 0x80;
    return p;
}

const Pair& thumbs() {
    static const Pair p = pair(192, 192, 100);
    return p;
}
const Pair& thumbs_all_changed() {
    static const Pair p = pair(192, 192, 1000);
    return p;
}
const Pair& boxes() {
    static const Pair p = pair(2560, 1440, 10);
    return p;
}

void BM_BaselineCountOverTen(benchmark::State& state) {
    const Pair& p = thumbs();
    for (auto _ : state) {
        std::size_t n = 0;
        for (std::size_t i = 0; i < p.a.bytes.size(); ++i)
            n += std::abs(int{p.a.bytes[i]} - int{p.b.bytes[i]}) > 10;
        benchmark::DoNotOptimize(n);
    }
}

void BM_Groups(benchmark::State& state) {
    const Pair& p = thumbs();
    for (auto _ : state) benchmark::DoNotOptimize(mcp::act::groups(p.a, p.b, {}));
}

// The worst case for the settle loop: one group of every pixel. Its time must stay well under the
// 10 ms poll.
void BM_GroupsEveryPixelChanged(benchmark::State& state) {
    const Pair& p = thumbs_all_changed();
    for (auto _ : state) benchmark::DoNotOptimize(mcp::act::groups(p.a, p.b, {}));
}

void BM_BaselineSumOfDifferences(benchmark::State& state) {
    const Pair& p = boxes();
    for (auto _ : state) {
        std::uint64_t sum = 0;
        for (std::size_t i = 0; i < p.a.bytes.size(); ++i)
            sum += static_cast<std::uint64_t>(std::abs(int{p.a.bytes[i]} - int{p.b.bytes[i]}));
        benchmark::DoNotOptimize(sum);
    }
}

void BM_Changed(benchmark::State& state) {
    const Pair& p = boxes();
    for (auto _ : state) benchmark::DoNotOptimize(mcp::act::changed(p.a, p.b));
}

BENCHMARK(BM_BaselineCountOverTen)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Groups)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GroupsEveryPixelChanged)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BaselineSumOfDifferences)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Changed)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    return bench::run(argc, argv);
}
