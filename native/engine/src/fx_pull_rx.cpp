// The pulling side's receipts: chunk data into the rings of matching pulls, and errors.
#include <algorithm>
#include <cstring>

#include "fx_serve.h"

namespace zn::fx {
namespace {

void copy_in(PullSlot& s, uint64_t at, const uint8_t* data, size_t n) {
    const auto pos = static_cast<size_t>(at % kRingBytes);
    const size_t first = std::min<size_t>(n, kRingBytes - pos);
    std::memcpy(s.ring.get() + pos, data, first);
    if (first < n) std::memcpy(s.ring.get(), data + first, n - first);
}

// Joins [from, to) with the ranges it overlaps or touches. Data at the contiguous end needs no
// range of its own (it moves the contiguous end at once), so a full table never holds it back.
void merge(PullSlot& s, uint64_t from, uint64_t to) {
    uint32_t first = 0;
    while (first < s.n_ranges && s.ranges[first].to < from) ++first;
    uint32_t last = first;
    while (last < s.n_ranges && s.ranges[last].from <= to) ++last;
    if (first == last) {  // touches none
        if (s.n_ranges == kMaxRanges && from > s.contig) return;  // asked again later
        if (s.n_ranges == kMaxRanges) {
            s.contig = to;
            return;
        }
        std::memmove(&s.ranges[first + 1], &s.ranges[first], (s.n_ranges - first) * sizeof(ByteRange));
        s.ranges[first] = ByteRange{from, to};
        ++s.n_ranges;
        return;
    }
    const ByteRange joined{std::min(from, s.ranges[first].from), std::max(to, s.ranges[last - 1].to)};
    s.ranges[first] = joined;
    std::memmove(&s.ranges[first + 1], &s.ranges[last], (s.n_ranges - last) * sizeof(ByteRange));
    s.n_ranges -= last - first - 1;
}

void advance(PullSlot& s) {
    uint32_t gone = 0;
    while (gone < s.n_ranges && s.ranges[gone].from <= s.contig) {
        s.contig = std::max(s.contig, s.ranges[gone].to);
        ++gone;
    }
    if (gone == 0) return;
    std::memmove(&s.ranges[0], &s.ranges[gone], (s.n_ranges - gone) * sizeof(ByteRange));
    s.n_ranges -= gone;
}

}  // namespace

void pull_chunk_locked(zn_fx* fx, uint32_t offer, uint32_t item, uint64_t offset, bool last,
                       const uint8_t* data, size_t n, uint64_t now) {
    for (PullSlot& s : fx->pulls) {
        if (s.id == 0 || s.error != 0 || s.closed || s.offer != offer || s.item != item) continue;
        if (last && s.end == kEndUnknown) s.end = offset + n;
        s.last_data_us = now;
        const uint64_t from = std::max(offset, s.contig);
        const uint64_t to = std::min({offset + n, s.read_pos + kRingBytes, s.end});
        if (from >= to) continue;
        copy_in(s, from, data + (from - offset), static_cast<size_t>(to - from));
        s.sample_bytes += to - from;
        fx->bytes_received += to - from;
        merge(s, from, to);
        advance(s);
        // A twin pull of the same item may have filled bytes this slot never asked for.
        s.next = std::max(s.next, s.contig);
    }
    fx->data.notify_all();
}

void pull_error_received_locked(zn_fx* fx, uint32_t offer, uint32_t item, int32_t code) {
    if (code == 0) return;
    for (PullSlot& s : fx->pulls) {
        if (s.id != 0 && s.error == 0 && s.offer == offer && (item == kEveryItem || s.item == item)) {
            s.error = code;
        }
    }
    fx->data.notify_all();
}

void pulls_session_end_locked(zn_fx* fx) {
    for (PullSlot& s : fx->pulls) {
        if (s.id != 0 && s.error == 0) s.error = kErrSession;
    }
}

void pulls_allow_changed_locked(zn_fx* fx) {
    for (PullSlot& s : fx->pulls) {
        if (s.id == 0 || s.closed || (s.mask != 0 && within(s.mask, fx->allow))) continue;
        s.contig = s.next = s.read_pos;
        s.n_ranges = 0;
        s.n_reqs = 0;
        s.error = kErrAllowed;
        s.cancel_due = true;
    }
}

}  // namespace zn::fx
