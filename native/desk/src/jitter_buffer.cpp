/*
 * Files each packet in a slot by its sequence number and works out from arrival times how much
 * delay playout should keep. ajb_put() restarts the stream if needed, moves the per-second windows
 * on, stores the packet and measures it last, since measure() writes into the current second's
 * entry. The playout side reads the slots, windows and target_us under the same mutex.
 */
#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "desk/jitter_buffer.h"
#include "jitter_state.h"
#include "platform/sound_decoder.h"

namespace desk {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

int32_t seq_diff(uint32_t a, uint32_t b) {
    // Wraps with the counter: 2 against 0xFFFFFFFF gives 3, so 2 counts as newer.
    return static_cast<int32_t>(a - b);
}

void clear_windows(ajb& b) {
    std::fill(std::begin(b.window_min), std::end(b.window_min), kInf);
    std::fill(std::begin(b.window_dev), std::end(b.window_dev), 0.0);
}

void reset(ajb& b, uint32_t seq, uint64_t arrival_us) {
    for (auto& s : b.slots) s.used = 0;
    b.started = true;
    b.base_seq = seq;
    b.playing = false;
    b.in_run = false;
    b.fill = 0;
    b.pos = 0.0;
    b.ratio = 1.0;
    b.faded = false;
    clear_windows(b);
    b.second = arrival_us / 1'000'000;
}

// Seconds that passed without arrivals start empty. However long the gap, only the 20 entries
// can need clearing, so the loop is bounded by them and not by the gap.
void enter_second(ajb& b, uint64_t arrival_us) {
    const uint64_t sec = arrival_us / 1'000'000;
    if (sec <= b.second) return;
    const uint64_t gap = std::min<uint64_t>(sec - b.second, kAjbSeconds);
    for (uint64_t k = 0; k < gap; ++k) {
        // Going from second 18 to 21 clears entries 1, 0 and 19.
        const uint64_t idx = (sec - k) % kAjbSeconds;
        b.window_min[idx] = kInf;
        b.window_dev[idx] = 0.0;
    }
    b.second = sec;
}

// The delay variation: how late this packet is against the earliest one of the last 20 s; the
// target covers the worst of the last 10 s plus a margin.
void measure(ajb& b, uint32_t seq, uint64_t arrival_us) {
    const double x =
        static_cast<double>(arrival_us) - static_cast<double>(seq - b.base_seq) * kAjbPacketUs;
    const size_t cur = b.second % kAjbSeconds;
    // The minimum goes first, so the deviation below is finite and not negative. With a minimum of
    // 1,000,000, packet base + 5 arriving at 1,062,000 gives x = 1,012,000, a deviation of 12,000
    // and, if that is the worst, a target of 32,000.
    b.window_min[cur] = std::min(b.window_min[cur], x);
    b.window_dev[cur] = std::max(b.window_dev[cur], x - ajb_window_min(b));
    double jitter = 0.0;
    for (size_t i = 0; i < 10; ++i) {
        jitter = std::max(jitter, b.window_dev[(cur + kAjbSeconds - i) % kAjbSeconds]);
    }
    b.target_us = std::clamp(jitter + 20'000.0, 30'000.0, 250'000.0);
    b.last_arrival_us = arrival_us;
}

}  // namespace

double ajb_window_min(const ajb& b) {
    return *std::min_element(std::begin(b.window_min), std::end(b.window_min));
}

AjbSlot* ajb_slot(ajb& b, uint32_t seq) {
    AjbSlot& s = b.slots[seq % kAjbSlots];
    // Numbers 256 apart share a slot, so the stored number has to match too.
    return s.used && s.seq == seq ? &s : nullptr;
}

int ajb_decode_platform(void* user, const uint8_t* packet, size_t len, int16_t* out) {
    return static_cast<platform::SoundDecoder*>(user)->decode(packet, len, out, kAjbBlockFrames);
}

ajb* ajb_new(AjbDecode decode, void* user) {
    auto* b = new (std::nothrow) ajb{};
    if (b == nullptr) return nullptr;
    b->decode = decode;
    b->user = user;
    // Zeroed windows would pass for an arrival at offset 0; infinity means none yet.
    clear_windows(*b);
    b->target_us = 30'000.0;
    b->ratio = 1.0;
    return b;
}

void ajb_put(ajb* b, uint32_t seq, uint64_t arrival_us, const uint8_t* packet, size_t len) {
    if (len < 1 || len > kAjbMaxPacket) return;
    std::lock_guard lock(b->mu);
    // A number before base_seq, or 257 or more ahead of the next one while playing, starts a new
    // stream and empties the slots.
    if (!b->started || seq_diff(seq, b->base_seq) < 0 ||
        (b->playing && seq_diff(seq, b->next_seq) >= 257)) {
        reset(*b, seq, arrival_us);
    } else if (b->playing && seq_diff(seq, b->next_seq) < 0) {
        // Returns before measure(), so a late packet does not raise the target.
        ++b->stats.late;
        return;
    }
    enter_second(*b, arrival_us);
    AjbSlot& s = b->slots[seq % kAjbSlots];
    s.used = 1;
    s.seq = seq;
    s.len = static_cast<uint32_t>(len);
    std::memcpy(s.data, packet, len);
    measure(*b, seq, arrival_us);
}

AjbStats ajb_stats(ajb* b) {
    std::lock_guard lock(b->mu);
    AjbStats st = b->stats;
    st.target_us = static_cast<int64_t>(b->target_us);
    st.ratio = b->ratio;
    st.playing = b->playing;
    return st;
}

void ajb_free(ajb* b) {
    delete b;
}

}  // namespace desk
