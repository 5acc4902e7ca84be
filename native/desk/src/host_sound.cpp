// Captured sound on its way to the viewer: blocks are laid out on the stream's clock (gaps become
// silence, so packet numbers stay continuous), cut into 10 ms packets, encoded with Opus and sent.
// Quiet packets are not sent but use up their number.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "host_media.h"
#include "zh_state.h"

namespace desk {
namespace {

constexpr int kPacket = 480;
constexpr float kQuiet = 0.0005f;
constexpr size_t kPacketRoom = 1000;  // the endpoint's largest audio packet

void silence(HostSound& s, int64_t frames) {
    std::fill_n(s.buffer + size_t(s.fill) * 2, size_t(frames) * 2, 0.0f);
    s.fill += static_cast<int32_t>(frames);
}

void sound_packet(zh* h, HostSound& s) {
    float peak = 0;
    for (int i = 0; i < kPacket * 2; ++i) peak = std::max(peak, std::fabs(s.buffer[i]));
    if (peak > kQuiet && s.encoder) {
        uint8_t packet[kPacketRoom];
        const int n = s.encoder->encode(s.buffer, packet, sizeof packet);
        if (n > 0) {
            const auto seq = static_cast<uint32_t>((s.position - s.base) / kPacket);
            zn_ep_send_audio_in_session(h->ep, s.session, packet, size_t(n), seq, host_now_us(h));
        }
    }
    std::memmove(s.buffer, s.buffer + kPacket * 2, size_t(s.fill - kPacket) * 2 * sizeof(float));
    s.fill -= kPacket;
    s.position += kPacket;
}

void drain(zh* h, HostSound& s) {
    while (s.fill >= kPacket) sound_packet(h, s);
}

// Sound missing before a block that starts at t.
void fill_gap(zh* h, HostSound& s, int64_t t) {
    int64_t gap = t - (s.position + s.fill);
    if (gap <= 0) return;
    if (s.fill > 0 && s.fill % kPacket != 0) {
        const int64_t missing = kPacket - s.fill % kPacket;
        if (gap >= missing) {
            silence(s, missing);
            gap -= missing;
            drain(h, s);
        }
    }
    if (s.fill == 0) {
        s.position = s.base + (t - s.base) / kPacket * kPacket;
        silence(s, t - s.position);
    } else if (gap > 0 && s.fill + gap <= HostSound::kFrames - 1) {
        silence(s, gap);
    }
}

void append(HostSound& s, const platform::SoundBlock& b, int64_t skip) {
    for (int64_t i = skip; i < b.frames && s.fill < HostSound::kFrames; ++i) {
        const float* frame = b.samples + size_t(i) * size_t(b.channels);
        s.buffer[size_t(s.fill) * 2] = frame[0];
        s.buffer[size_t(s.fill) * 2 + 1] = b.channels > 1 ? frame[1] : frame[0];
        ++s.fill;
    }
}

}  // namespace

void on_sound_block(zh* h, uint64_t epoch, const platform::SoundBlock& b) {
    if (h->capture_on == 0) return;
    HostSound& s = h->sound;
    if (s.session != epoch) {
        s.session = epoch;
        s.fill = 0;
        s.position = -1;
        s.base = 0;
        if (s.encoder) s.encoder->reset();
    }
    if (b.rate != 48000 || b.channels < 1 || b.samples == nullptr || b.frames <= 0) return;
    const int64_t t = b.position;
    if (s.position < 0) s.position = s.base = t;
    fill_gap(h, s, t);
    append(s, b, std::max<int64_t>(0, s.position + s.fill - t));
    drain(h, s);
}

}  // namespace desk
