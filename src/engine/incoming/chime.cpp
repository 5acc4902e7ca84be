// The request chime, synthesised once, and where it is played.
#include "engine/incoming/chime.h"

#include "desk/zh.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>
#include <vector>

namespace engine::incoming {
namespace {

std::atomic<ChimePlayer> g_player{nullptr};

constexpr uint32_t kRate = 44'100;
constexpr uint32_t kSampleBytes = 127'890;
constexpr uint32_t kSamples = kSampleBytes / 2;
static_assert(44 + kSampleBytes == kChimeBytes);

void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

void put_text(std::vector<uint8_t>& out, const char (&tag)[5]) {
    out.insert(out.end(), tag, tag + 4);
}

// A bell-like note: a fundamental with a soft octave, a short attack and an exponential fade.
double note(double t, double start, double hz) {
    if (t < start) return 0;
    const double u = t - start;
    const double attack = std::min(u / 0.01, 1.0);
    const double fade = std::exp(-u * 3.2);
    const double w = 2 * std::numbers::pi * hz * u;
    return attack * fade * (std::sin(w) + 0.25 * std::sin(2 * w));
}

std::vector<uint8_t> synthesise() {
    std::vector<uint8_t> wav;
    wav.reserve(kChimeBytes);
    put_text(wav, "RIFF");
    put32(wav, kChimeBytes - 8);
    put_text(wav, "WAVE");
    put_text(wav, "fmt ");
    put32(wav, 16);
    put16(wav, 1);  // PCM
    put16(wav, 1);  // mono
    put32(wav, kRate);
    put32(wav, kRate * 2);  // bytes per second
    put16(wav, 2);          // bytes per frame
    put16(wav, 16);
    put_text(wav, "data");
    put32(wav, kSampleBytes);
    for (uint32_t i = 0; i < kSamples; ++i) {
        const double t = static_cast<double>(i) / kRate;
        // Fade the very end to silence so the sound stops without a click.
        const double tail = std::min((kSamples - 1 - i) / 400.0, 1.0);
        const double v = 0.32 * tail * (note(t, 0.0, 880.0) + note(t, 0.16, 1318.5));
        const auto s = static_cast<int16_t>(std::lround(std::clamp(v, -1.0, 1.0) * 32767));
        put16(wav, static_cast<uint16_t>(s));
    }
    return wav;
}

}  // namespace

std::span<const uint8_t> chime_wav() {
    static const auto* const kWav = new std::vector<uint8_t>(synthesise());
    return *kWav;
}

void set_chime_player(ChimePlayer player) {
    g_player.store(player);
}

void ring_chime() {
    const auto wav = chime_wav();
    if (const ChimePlayer player = g_player.load()) return player(wav);
    zh_chime(wav.data(), wav.size());
}

}  // namespace engine::incoming
