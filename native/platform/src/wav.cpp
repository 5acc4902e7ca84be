// The WAV reader: chunks walked within the bytes, the format checked before any sample is read.
#include "platform/wav.h"

#include <cstring>

namespace platform {
namespace {

constexpr uint16_t kPcm = 1;
constexpr uint16_t kFloat = 3;
constexpr uint16_t kExtensible = 0xFFFE;

uint32_t u32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t u16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}

struct Format {
    uint16_t kind = 0;
    int channels = 0;
    int rate = 0;
    int bits = 0;
};

// Accepts only what sample() can decode. A true result also means that bits / 8 and channels are
// not zero, which read_wav relies on when it divides by them.
bool read_format(const uint8_t* p, size_t n, Format* f) {
    if (n < 16) return false;
    f->kind = u16(p);
    f->channels = u16(p + 2);
    // A rate above 2147483647 turns negative in the cast and fails the lower bound below.
    f->rate = static_cast<int>(u32(p + 4));
    f->bits = u16(p + 14);
    if (f->kind == kExtensible) {
        if (n < 40) return false;
        f->kind = u16(p + 24);  // the sub-format's first two bytes name the sample kind
    }
    const bool pcm =
        f->kind == kPcm && (f->bits == 8 || f->bits == 16 || f->bits == 24 || f->bits == 32);
    const bool flt = f->kind == kFloat && f->bits == 32;
    return (pcm || flt) && f->channels >= 1 && f->channels <= 8 && f->rate >= 1000 &&
           f->rate <= 384000;
}

float sample(const uint8_t* p, const Format& f) {
    switch (f.bits) {
        case 8:
            // 8-bit samples are unsigned around 128: 0 gives -1.0 and 128 gives 0.0.
            return (float(p[0]) - 128.0f) / 128.0f;
        case 16:
            return float(int16_t(u16(p))) / 32768.0f;
        case 24: {
            // The three bytes fill the top of the word so that their sign bit becomes that of the
            // int32_t; the shift by 8 then carries it down. Bytes 00 00 80 give -8388608, hence
            // -1.0.
            const auto v =
                int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24);
            return float(v >> 8) / 8388608.0f;
        }
        default:
            if (f.kind == kFloat) {
                float v;
                std::memcpy(&v, p, 4);
                if (!(v == v)) return 0.0f;  // NaN plays as silence
                return v < -1.0f ? -1.0f : v > 1.0f ? 1.0f : v;
            }
            return float(int32_t(u32(p))) / 2147483648.0f;
    }
}

}  // namespace

bool read_wav(const uint8_t* bytes, size_t length, WavSound* out) {
    if (bytes == nullptr || length < 12 || std::memcmp(bytes, "RIFF", 4) != 0 ||
        std::memcmp(bytes + 8, "WAVE", 4) != 0) {
        return false;
    }
    Format f;
    bool have_format = false;
    size_t pos = 12;
    while (pos + 8 <= length) {
        const uint8_t* chunk = bytes + pos;
        const size_t size = u32(chunk + 4);
        const size_t avail = length - pos - 8;
        // A chunk that claims more than remains is cut to the bytes present, so a data chunk with
        // too large a size still yields its samples.
        const size_t body = size < avail ? size : avail;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (!read_format(chunk + 8, body, &f)) return false;
            have_format = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!have_format) return false;
            const size_t step = size_t(f.bits / 8);
            // Whole frames only: 10 bytes of 16-bit stereo make 10 / (2 * 2) = 2 frames, and the
            // last 2 bytes are dropped.
            const size_t frames = body / (step * size_t(f.channels));
            if (frames == 0) return false;
            WavSound s;
            s.rate = f.rate;
            s.channels = f.channels;
            s.samples.resize(frames * size_t(f.channels));
            const uint8_t* p = chunk + 8;
            for (size_t i = 0; i < s.samples.size(); ++i) s.samples[i] = sample(p + i * step, f);
            *out = std::move(s);
            return true;
        }
        // To step over a chunk it must fit whole. This keeps pos from passing length by more than
        // the pad byte.
        if (size > avail) return false;
        // Chunks are padded to an even length: a size of 5 moves pos by 8 + 5 + 1 = 14.
        pos += 8 + size + (size & 1);
    }
    return false;
}

}  // namespace platform
