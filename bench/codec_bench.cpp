// H.264 cost per 1920x1080 frame of desktop-like content (windows of text, one scrolling a line per
// frame, a moving pointer) through the host's encoder and the viewer's decoder on the libavcodec
// backend. Times are wall-clock per frame (the encoder uses two threads); the baseline is a plain
// copy of one BGRA frame, measured in the same run.
#include "../tests/support/desktop_picture.h"
#include "baseline_reporter.h"
#include "desk/vtd.h"
#include "desk/vte.h"
#include "platform/linux_video.h"

#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int kW = 1920, kH = 1080, kKbps = 8000, kPictures = 60;

// Pictures drawn ahead, so that drawing is not measured.
const std::vector<std::vector<uint8_t>>& pictures() {
    static const auto all = [] {
        std::vector<std::vector<uint8_t>> v;
        test_support::DesktopPicture d(kW, kH);
        for (int i = 0; i < kPictures; ++i) {
            d.draw(i);
            v.emplace_back(d.data(), d.data() + size_t(d.stride()) * kH);
        }
        return v;
    }();
    return all;
}

platform::PixelBuffer buffer(int i) {
    platform::PixelBuffer in{.format = platform::PixelFormat::kBgra, .width = kW, .height = kH};
    in.planes[0] = pictures()[size_t(i % kPictures)].data();
    in.strides[0] = kW * 4;
    return in;
}

void keep_unit(void* user, const uint8_t* data, size_t length, int, uint32_t, uint64_t) {
    static_cast<std::vector<uint8_t>*>(user)->assign(data, data + length);
}

void drop_picture(void*, const std::shared_ptr<const platform::Picture>&, uint32_t) {}

// The encoded stream of the pictures, key frame first.
const std::vector<std::vector<uint8_t>>& stream() {
    static const auto all = [] {
        std::vector<std::vector<uint8_t>> v;
        std::vector<uint8_t> unit;
        desk::vte* enc =
            desk::vte_new(platform::linux_video_backend(), kW, kH, 60, kKbps, keep_unit, &unit);
        for (int i = 0; i < kPictures; ++i) {
            if (desk::vte_encode(enc, buffer(i), uint32_t(i + 1), 0, 0) == 0) v.push_back(unit);
        }
        desk::vte_free(enc);
        return v;
    }();
    return all;
}

void BM_Baseline_CopyFrame(benchmark::State& state) {
    stream();  // draws and encodes the pictures outside any measurement
    std::vector<uint8_t> out(size_t(kW) * kH * 4);
    int i = 0;
    for (auto _ : state) {
        std::memcpy(out.data(), pictures()[size_t(i++ % kPictures)].data(), out.size());
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_Encode1080p(benchmark::State& state) {
    std::vector<uint8_t> unit;
    desk::vte* enc =
        desk::vte_new(platform::linux_video_backend(), kW, kH, 60, kKbps, keep_unit, &unit);
    uint32_t n = 0;
    size_t bytes = 0;
    for (auto _ : state) {
        if (desk::vte_encode(enc, buffer(int(n)), n + 1, 0, 0) != 0)
            state.SkipWithError("encode failed");
        ++n;
        bytes += unit.size();
    }
    state.counters["bytes_per_frame"] = double(bytes) / double(n);
    desk::vte_free(enc);
}

void BM_Decode1080p(benchmark::State& state) {
    const auto& units = stream();
    desk::vtd* dec = desk::vtd_new(platform::linux_video_backend(), drop_picture, nullptr);
    size_t i = 0;
    for (auto _ : state) {
        const auto& u = units[i % units.size()];
        if (desk::vtd_decode(dec, u.data(), u.size(), uint32_t(i)) != 0)
            state.SkipWithError("decode failed");
        ++i;
    }
    desk::vtd_free(dec);
}

void BM_EncodeDecode1080p(benchmark::State& state) {
    std::vector<uint8_t> unit;
    desk::vte* enc =
        desk::vte_new(platform::linux_video_backend(), kW, kH, 60, kKbps, keep_unit, &unit);
    desk::vtd* dec = desk::vtd_new(platform::linux_video_backend(), drop_picture, nullptr);
    uint32_t n = 0;
    for (auto _ : state) {
        if (desk::vte_encode(enc, buffer(int(n)), n + 1, 0, 0) != 0 ||
            desk::vtd_decode(dec, unit.data(), unit.size(), n + 1) != 0)
            state.SkipWithError("round trip failed");
        ++n;
    }
    desk::vtd_free(dec);
    desk::vte_free(enc);
}

BENCHMARK(BM_Baseline_CopyFrame)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK(BM_Encode1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_Decode1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_EncodeDecode1080p)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
    return bench::run(argc, argv);
}
