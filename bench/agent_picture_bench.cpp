// What an agent's 1080p screenshot costs: the picture taken (one row copy, as from the decoded
// surface), cropped and encoded as JPEG at quality 80 and as PNG, against a bare libturbojpeg or
// libpng encode of the same pixels through the codec module, measured in the same run.
#include <cstring>
#include <vector>

#include "../tests/support/desktop_picture.h"
#include "baseline_reporter.h"
#include "desk/agent_pictures.h"
#include "platform/image_codec.h"

namespace {

constexpr int kW = 1920, kH = 1080;

const test_support::DesktopPicture& picture() {
    static const auto* d = [] {
        auto* p = new test_support::DesktopPicture(kW, kH);
        p->draw(0);
        return p;
    }();
    return *d;
}

void bare(benchmark::State& state, int quality) {
    const auto& d = picture();
    std::vector<uint8_t> out;
    for (auto _ : state) {
        const bool ok = quality > 0
                            ? platform::encode_jpeg(d.data(), kW, kH, size_t(d.stride()),
                                                    platform::PixelLayout::kBgrx, quality, &out)
                            : platform::encode_png(d.data(), kW, kH, size_t(d.stride()),
                                                   platform::PixelLayout::kBgrx, &out);
        benchmark::DoNotOptimize(ok);
    }
}

void capture(benchmark::State& state, int quality) {
    const auto& d = picture();
    std::vector<uint8_t> buffer(16 << 20);
    const size_t row = size_t(kW) * 4;
    for (auto _ : state) {
        std::vector<uint8_t> taken(row * kH);
        for (int y = 0; y < kH; ++y)
            std::memcpy(taken.data() + row * size_t(y), d.data() + size_t(d.stride()) * size_t(y),
                        row);
        desk::FitRect crop;
        desk::capture_region(0, 0, 0, 0, kW, kH, &crop);
        desk::FitSize made;
        const desk::BgrxPicture p{taken.data(), kW, kH, row};
        benchmark::DoNotOptimize(
            desk::fit_encode(p, &crop, 0, false, quality, buffer.data(), buffer.size(), &made));
    }
}

void BM_BaselineJpegQ80(benchmark::State& s) {
    bare(s, 80);
}
void BM_CaptureJpegQ80(benchmark::State& s) {
    capture(s, 80);
}
void BM_BaselinePng(benchmark::State& s) {
    bare(s, 0);
}
void BM_CapturePng(benchmark::State& s) {
    capture(s, 0);
}

BENCHMARK(BM_BaselineJpegQ80)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaptureJpegQ80)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BaselinePng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CapturePng)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return bench::run(argc, argv);
}
