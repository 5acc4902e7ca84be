// Sound packets as the network may deliver them: any numbering, arrival times that jump or stand
// still, any length, a decoder that sometimes fails, and sound devices asking for any number of
// frames. Each step is 8 bytes: kind, then its fields. Invariants: every pull is answered in full
// and within its buffer, samples never leave the range the decoder produced (interpolation and
// fades only mix towards silence), and the target and ratio stay inside their bounds.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "desk/jitter_buffer.h"
#include "fuzz_support.h"

namespace {

constexpr int16_t kLoud = 1000;

// Samples in -1000..1000 from the packet's first byte; a first byte of 0xFF fails.
int decode(void*, const uint8_t* packet, size_t len, int16_t* out) {
    if (packet != nullptr && packet[0] == 0xFF) return static_cast<int>(len % 480);
    const int16_t v = packet ? static_cast<int16_t>((packet[0] - 128) * kLoud / 128) : 7;
    std::fill(out, out + 960, v);
    return 480;
}

uint32_t u32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    desk::ajb* b = desk::ajb_new(decode, nullptr);
    uint64_t now = 1'000'000'000;
    uint32_t seq = 0;
    std::vector<int16_t> out;
    uint8_t packet[1001];
    for (size_t at = 0; at + 8 <= size; at += 8) {
        const uint8_t* s = data + at;
        if (s[0] & 1) {
            // put: a sequence step (signed), an arrival step, a length and the first byte
            seq += static_cast<int16_t>(s[1] | s[2] << 8);
            now += uint64_t{s[3]} << (s[4] % 40);
            const size_t len = (s[5] | (s[6] & 3) << 8) + (s[6] >> 7);
            std::memset(packet, s[7], sizeof packet);
            desk::ajb_put(b, seq, now, packet, len);
        } else {
            // get: a frame count and a time step
            const size_t frames = u32(s + 1) % 20'000;
            now += uint64_t{s[5]} << (s[6] % 40);
            out.assign(frames * 2 + 16, 12345);
            desk::ajb_get(b, out.data(), frames, now);
            for (size_t i = 0; i < frames * 2; ++i) CHECK(out[i] >= -kLoud && out[i] <= kLoud);
            for (size_t i = frames * 2; i < out.size(); ++i) CHECK(out[i] == 12345);
        }
        const desk::AjbStats st = desk::ajb_stats(b);
        CHECK(st.target_us >= 30'000 && st.target_us <= 250'000);
        CHECK(st.ratio >= 0.98 && st.ratio <= 1.02);
    }
    desk::ajb_free(b);
    return 0;
}
