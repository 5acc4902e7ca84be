#include "reassembly.h"

#include <algorithm>
#include <cstring>

#include "bytes.h"

namespace zn {
namespace {

constexpr size_t kGroupBytes = 1 + kParityData;

// Frees a vector's memory, not only its contents.
template <class T>
void free_vector(std::vector<T>& v) {
    std::vector<T>().swap(v);
}

}  // namespace

size_t slot_bytes(const VideoSlot& s) {
    return s.buf.capacity() + s.frags.capacity() * sizeof(FragMeta) + s.parity.capacity();
}

void write_frag_header(uint8_t out[kFragHeaderLen], const FragHeader& h) {
    put_u32(out, h.frame_id);
    put_u16(out + 4, h.index);
    put_u16(out + 6, h.count);
    out[8] = h.flags;
    put_u32(out + 9, h.recover_from);
    put_u64(out + 13, h.capture_us);
}

bool parse_fragment(const uint8_t* body, size_t len, FragHeader* out) {
    if (len < kFragHeaderLen) return false;
    FragHeader h;
    h.frame_id = get_u32(body);
    h.index = get_u16(body + 4);
    h.count = get_u16(body + 6);
    h.flags = body[8];
    h.recover_from = get_u32(body + 9);
    h.capture_us = get_u64(body + 13);
    if (h.count < 1 || h.count > kMaxFragments) return false;
    if (h.flags & kFragParity) {
        if (len != kParityBodyLen) return false;
    } else if (len - kFragHeaderLen > kFragPayload || h.index >= h.count) {
        return false;
    }
    *out = h;
    return true;
}

void Reassembly::clear() {
    for (auto& s : slots_) {
        free_vector(s.buf);
        free_vector(s.frags);
        free_vector(s.parity);
        s = VideoSlot{};
    }
    allocated_ = 0;
}

void Reassembly::account(VideoSlot& s, size_t before) {
    allocated_ = allocated_ - before + slot_bytes(s);
}

// Frees idle buffers, then the lowest-numbered frames in reassembly, until extra bytes fit.
bool Reassembly::make_room(const VideoSlot& keep, size_t extra, StoreResult& r) {
    if (allocated_ + extra <= kReassemblyBudget) return true;
    for (auto& s : slots_) {
        if (s.in_use || &s == &keep || slot_bytes(s) == 0) continue;
        const size_t before = slot_bytes(s);
        free_vector(s.buf);
        free_vector(s.frags);
        free_vector(s.parity);
        account(s, before);
        if (allocated_ + extra <= kReassemblyBudget) return true;
    }
    while (allocated_ + extra > kReassemblyBudget) {
        VideoSlot* victim = nullptr;
        for (auto& s : slots_) {
            if (s.in_use && &s != &keep && (victim == nullptr || s.frame_id < victim->frame_id)) {
                victim = &s;
            }
        }
        if (victim == nullptr) return false;
        ++r.skipped;
        release(*victim);
        const size_t before = slot_bytes(*victim);
        free_vector(victim->buf);
        free_vector(victim->frags);
        free_vector(victim->parity);
        account(*victim, before);
    }
    return true;
}

void Reassembly::open(VideoSlot& s, const FragHeader& h, uint64_t now, StoreResult& r) {
    if (s.in_use && !s.complete) ++r.skipped;
    s.in_use = true;
    s.complete = false;
    s.frame_id = h.frame_id;
    s.count = h.count;
    s.received = 0;
    s.flags = h.flags & ~kFragParity;
    s.recover_from = h.recover_from;
    s.capture_us = h.capture_us;
    s.first_us = s.last_us = now;
    s.min_gap_us = 0;
    s.have_gap = false;
    s.total_len = 0;
    s.groups = 0;
    const size_t need = static_cast<size_t>(h.count) * kFragPayload;
    const size_t before = slot_bytes(s);
    const size_t grow = (need > s.buf.capacity() ? need - s.buf.capacity() : 0) +
                        (h.count > s.frags.capacity() ? (h.count - s.frags.capacity()) * sizeof(FragMeta) : 0);
    if (grow != 0 && !make_room(s, grow, r)) {
        s.in_use = false;
        return;
    }
    if (s.buf.size() < need) s.buf.resize(need);
    s.frags.assign(h.count, FragMeta{});
    account(s, before);
}

StoreResult Reassembly::store(const FragHeader& h, const uint8_t* payload, size_t len, uint64_t pn,
                              uint64_t now) {
    StoreResult r{};
    VideoSlot& s = slot_of(h.frame_id);
    if (!s.in_use || s.frame_id != h.frame_id) open(s, h, now, r);
    if (!s.in_use || h.count != s.count) return r;
    s.flags |= h.flags & (kFragKey | kFragRecovery);
    if (h.flags & kFragParity) {
        store_parity(s, h, payload, now, r);
    } else {
        store_data(s, h, payload, len, pn, now, r);
    }
    return r;
}

void Reassembly::mark_received(VideoSlot& s, uint16_t i, size_t len, uint64_t pn, uint64_t now,
                               StoreResult& r) {
    FragMeta& f = s.frags[i];
    f.received = true;
    f.len = static_cast<uint16_t>(len);
    f.pn = pn;
    if (i == s.count - 1) s.total_len = static_cast<size_t>(s.count - 1) * kFragPayload + len;
    s.last_us = now;
    ++s.received;
    if (s.received == s.count && !s.complete) {
        s.complete = true;
        ++r.completed;
        if (s.have_gap) r.gap_us = std::max<uint64_t>(s.min_gap_us, 1);
    }
}

void Reassembly::store_data(VideoSlot& s, const FragHeader& h, const uint8_t* p, size_t len,
                            uint64_t pn, uint64_t now, StoreResult& r) {
    FragMeta& f = s.frags[h.index];
    if (f.received) return;
    if (s.received > 0 && h.index != s.count - 1) {
        const uint64_t gap = now > s.last_us ? now - s.last_us : 0;
        if (!s.have_gap || gap < s.min_gap_us) s.min_gap_us = gap;
        s.have_gap = true;
    }
    if (len != 0) std::memcpy(s.buf.data() + static_cast<size_t>(h.index) * kFragPayload, p, len);
    r.stored = true;
    mark_received(s, h.index, len, pn, now, r);
    if (s.groups != 0) rebuild(s, static_cast<uint8_t>(h.index % s.groups), now, r);
}

void Reassembly::store_parity(VideoSlot& s, const FragHeader& h, const uint8_t* p, uint64_t now,
                              StoreResult& r) {
    const uint8_t g = h.index & 0xff;
    const uint8_t groups = h.index >> 8;
    if (groups == 0 || g >= groups || (s.groups != 0 && s.groups != groups)) return;
    if (s.groups == 0) {
        const size_t before = slot_bytes(s);
        const size_t need = groups * kGroupBytes;
        if (need > s.parity.capacity() && !make_room(s, need - s.parity.capacity(), r)) return;
        s.parity.assign(need, 0);
        s.groups = groups;
        account(s, before);
    }
    uint8_t* group = s.parity.data() + g * kGroupBytes;
    if (group[0] != 0) return;
    group[0] = 1;
    std::memcpy(group + 1, p, kParityData);
    r.stored = true;
    rebuild(s, g, now, r);
}

void Reassembly::rebuild(VideoSlot& s, uint8_t g, uint64_t now, StoreResult& r) {
    const uint8_t* group = s.parity.data() + g * kGroupBytes;
    if (s.complete || group[0] == 0) return;
    int missing = -1;
    uint16_t xor_len = get_u16(group + 1);
    for (size_t i = g; i < s.count; i += s.groups) {
        if (!s.frags[i].received) {
            if (missing >= 0) return;  // two lost in one group: parity cannot help
            missing = static_cast<int>(i);
        } else {
            xor_len ^= s.frags[i].len;
        }
    }
    if (missing < 0 || xor_len > kFragPayload) return;
    uint8_t* out = s.buf.data() + static_cast<size_t>(missing) * kFragPayload;
    std::memcpy(out, group + 3, kFragPayload);
    for (size_t i = g; i < s.count; i += s.groups) {
        if (static_cast<int>(i) == missing) continue;
        const uint8_t* in = s.buf.data() + i * kFragPayload;
        for (size_t k = 0; k < s.frags[i].len; ++k) out[k] ^= in[k];
    }
    // The packet that carried the lost fragment, when its neighbours went in consecutive packets.
    const auto m = static_cast<size_t>(missing);
    size_t a = m, b = m;
    while (a > 0 && !s.frags[a - 1].received) --a;
    while (b + 1 < s.count && !s.frags[b + 1].received) ++b;
    uint64_t pn = 0;
    if (a > 0 && b + 1 < s.count) {
        const FragMeta& before = s.frags[a - 1];
        const FragMeta& after = s.frags[b + 1];
        if (before.pn != 0 && after.pn > before.pn && after.pn - before.pn == (b + 1) - (a - 1)) {
            pn = before.pn + (m - (a - 1));
        }
    }
    ++r.rebuilt;
    r.strike_pn = pn;
    mark_received(s, static_cast<uint16_t>(m), xor_len, pn, now, r);
}

}  // namespace zn
