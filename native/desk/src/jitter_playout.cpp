// The playout side of the jitter buffer: starting, choosing and decoding the next block,
// concealing and fading, and resampling the ring into the output.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "desk/jitter_buffer.h"
#include "jitter_state.h"

namespace desk {
namespace {

constexpr int kFadeFrames = 240;

int32_t seq_diff(uint32_t a, uint32_t b) {
    return static_cast<int32_t>(a - b);
}

double stream_us(const ajb& b, uint32_t seq) {
    return static_cast<double>(seq - b.base_seq) * kAjbPacketUs;
}

// Playout starts once the oldest packet present is due: its place in the stream, plus the
// earliest arrival offset, plus the target delay.
bool try_start(ajb& b, uint64_t now_us) {
    if (!b.started) return false;
    const AjbSlot* oldest = nullptr;
    for (const auto& s : b.slots) {
        if (s.used && (oldest == nullptr || seq_diff(s.seq, oldest->seq) < 0)) oldest = &s;
    }
    if (oldest == nullptr) return false;
    const double due = ajb_window_min(b) + stream_us(b, oldest->seq) + b.target_us;
    if (static_cast<double>(now_us) < due) return false;
    b.playing = true;
    b.next_seq = oldest->seq;
    b.fill = 0;
    b.pos = 0.0;
    b.ratio = 1.0;
    b.drift = 0.0;
    ++b.stats.starts;
    return true;
}

void drop_consumed(ajb& b) {
    const int used = std::min(static_cast<int>(b.pos), b.fill);
    if (used <= 0) return;
    std::memmove(b.ring, b.ring + used * 2,
                 static_cast<size_t>(b.fill - used) * 2 * sizeof(int16_t));
    b.fill -= used;
    b.pos -= used;
}

// Puts the block (null: silence) at the end of the ring, fading in after silence and out into
// silence. False when the ring has no room, and the block is lost.
bool put_block(ajb& b, const int16_t* block) {
    // A caller asking for thousands of frames at once would otherwise fill the ring before the
    // consumed frames are dropped at the end of the call, and wait forever for room.
    if (b.fill > kAjbRingLimit) drop_consumed(b);
    if (b.fill > kAjbRingLimit) return false;
    int16_t* dst = b.ring + b.fill * 2;
    if (block != nullptr) {
        std::memcpy(dst, block, kAjbBlockFrames * 2 * sizeof(int16_t));
        for (int k = 0; b.faded && k < kFadeFrames; ++k) {
            for (int c = 0; c < 2; ++c)
                dst[k * 2 + c] = static_cast<int16_t>(dst[k * 2 + c] * (k + 1) / kFadeFrames);
        }
        b.last_frame[0] = dst[(kAjbBlockFrames - 1) * 2];
        b.last_frame[1] = dst[(kAjbBlockFrames - 1) * 2 + 1];
    } else {
        std::memset(dst, 0, kAjbBlockFrames * 2 * sizeof(int16_t));
        for (int k = 0; !b.faded && k < kFadeFrames; ++k) {
            for (int c = 0; c < 2; ++c) {
                dst[k * 2 + c] =
                    static_cast<int16_t>(b.last_frame[c] * (kFadeFrames - 1 - k) / kFadeFrames);
            }
        }
        b.last_frame[0] = b.last_frame[1] = 0;
    }
    b.faded = block == nullptr;
    b.fill += kAjbBlockFrames;
    return true;
}

// Decodes (or conceals, with a null packet) into the scratch block; null when it failed.
const int16_t* decode_block(ajb& b, const AjbSlot* s) {
    const int got =
        s ? b.decode(b.user, s->data, s->len, b.block) : b.decode(b.user, nullptr, 0, b.block);
    if (got == kAjbBlockFrames) return b.block;
    ++b.stats.decode_failures;
    return nullptr;
}

// Packet next_seq is here: play it, or the one after when far too much is buffered, and steer
// the resampling ratio towards the target delay.
bool play_packet(ajb& b, AjbSlot* s, uint64_t now_us, double t_us, double m) {
    if (b.in_run) {
        ++b.stats.recoveries;
        b.stats.recovery_ms += (now_us - b.run_start_us) / 1000;
        b.in_run = false;
    }
    const double d = t_us - stream_us(b, b.next_seq) - m;
    b.stats.delay_ms = static_cast<int64_t>(d / 1000.0);
    const double e = d - b.target_us;
    if (AjbSlot* after = ajb_slot(b, b.next_seq + 1); e > 120'000.0 && after != nullptr) {
        s->used = 0;
        ++b.stats.dropped;
        ++b.next_seq;
        s = after;
    }
    const int16_t* block = decode_block(b, s);
    s->used = 0;
    ++b.stats.decoded;
    if (std::fabs(e) < 20'000.0) b.drift = std::clamp(b.drift + 0.01 * e, -400'000.0, 400'000.0);
    b.ratio = std::clamp(1.0 + 5e-7 * e + 5e-8 * b.drift, 0.98, 1.02);
    ++b.next_seq;
    return put_block(b, block);
}

// Distance to the nearest packet present after next_seq, 0 when none within 255.
uint32_t nearest_ahead(ajb& b) {
    for (uint32_t k = 1; k <= 255; ++k) {
        if (ajb_slot(b, b.next_seq + k) != nullptr) return k;
    }
    return 0;
}

bool fill_gap(ajb& b, uint64_t now_us, double t_us, double m) {
    const uint32_t ahead = nearest_ahead(b);
    if (ahead >= 1 && ahead <= 3) {
        ++b.stats.concealed;
        ++b.next_seq;
        return put_block(b, decode_block(b, nullptr));
    }
    if (ahead >= 4) {
        ++b.stats.jumps;
        b.stats.max_jump = std::max<uint64_t>(b.stats.max_jump, ahead);
        const uint32_t p = b.next_seq + ahead;
        if (t_us >= m + stream_us(b, p) + b.target_us - 5000.0) b.next_seq = p;
        return put_block(b, nullptr);
    }
    const int16_t* block = nullptr;
    if (!b.in_run) {
        b.in_run = true;
        b.run_start_us = now_us;
        b.run_blocks = 0;
        ++b.stats.concealed;
        block = decode_block(b, nullptr);
    } else {
        ++b.stats.silent;
    }
    ++b.run_blocks;
    const bool put = put_block(b, block);
    if (now_us - std::min(now_us, b.last_arrival_us) > 600'000) b.playing = false;
    return put;
}

// Adds the next block to the ring. False when nothing was added.
bool add_block(ajb& b, uint64_t now_us) {
    const double t_us = static_cast<double>(now_us) + (b.fill - b.pos) / b.ratio * kAjbFrameUs;
    const double m = ajb_window_min(b);
    if (AjbSlot* s = ajb_slot(b, b.next_seq)) return play_packet(b, s, now_us, t_us, m);
    return fill_gap(b, now_us, t_us, m);
}

void frame_at(const ajb& b, int i, int16_t* out) {
    const double w = b.pos - i;
    for (int c = 0; c < 2; ++c) {
        const double a = b.ring[i * 2 + c], z = b.ring[(i + 1) * 2 + c];
        out[c] = static_cast<int16_t>(std::lround(a + (z - a) * w));
    }
}

}  // namespace

void ajb_get(ajb* b, int16_t* out, size_t frames, uint64_t now_us) {
    std::lock_guard lock(b->mu);
    if (!b->playing && !try_start(*b, now_us)) {
        std::memset(out, 0, frames * 2 * sizeof(int16_t));
        return;
    }
    for (size_t f = 0; f < frames; ++f) {
        while (static_cast<int>(b->pos) + 1 >= b->fill && b->playing) {
            if (!add_block(*b, now_us)) break;
        }
        const int i = static_cast<int>(b->pos);
        if (i + 1 < b->fill) {
            frame_at(*b, i, out + f * 2);
            b->pos += b->ratio;
        } else {
            out[f * 2] = out[f * 2 + 1] = 0;
        }
    }
    drop_consumed(*b);
}

}  // namespace desk
