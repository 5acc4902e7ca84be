// The pulling side's turn: stale and closed slots, the receive-rate sample, stalls, re-requests
// of what did not come, and new requests within the window.
#include <algorithm>

#include "fx_serve.h"
#include "time_units.h"

namespace zn::fx {
namespace {

constexpr uint64_t kSampleUs = 200'000;
constexpr uint64_t kStallUs = 30'000'000;
constexpr uint64_t kBaseWindow = 131'072;
// Stands in for a measured rate that is lower or still 0, so the wait worked out in rerequest
// stays finite.
constexpr double kRateFloorBps = 2'000'000;

// Another open slot of the same epoch, offer and item still wants the bytes.
bool twin_open(const zn_fx* fx, const PullSlot& s) {
    for (const PullSlot& o : fx->pulls) {
        if (&o != &s && o.id != 0 && !o.closed && o.error == 0 && o.epoch == s.epoch &&
            o.offer == s.offer && o.item == s.item) {
            return true;
        }
    }
    return false;
}

// Bytes times 8e6 over µs gives bit/s: 500,000 bytes in 200,000 µs make 20,000,000. The first
// sample is taken whole; later ones weigh 0.3, so 10 followed by 20 Mbit/s gives 13. An interval
// without data counts too and pulls the rate down.
void sample_rate(PullSlot& s, uint64_t now) {
    const uint64_t elapsed = since(now, s.sample_us);
    if (elapsed < kSampleUs) return;
    const double rate = static_cast<double>(s.sample_bytes) * 8e6 / static_cast<double>(elapsed);
    s.rate_bps = s.rate_bps == 0 ? rate : 0.7 * s.rate_bps + 0.3 * rate;
    s.sample_bytes = 0;
    s.sample_us = now;
}

void prune(PullSlot& s) {
    uint32_t kept = 0;
    for (uint32_t i = 0; i < s.n_reqs; ++i) {
        const Outstanding& r = s.reqs[i];
        // A partly received request stays; one wholly below the contiguous end, or starting at or
        // past the item's end, goes. Compacting in place loses nothing, since kept never passes i.
        if (r.to > s.contig && (s.end == kEndUnknown || r.from < s.end)) s.reqs[kept++] = r;
    }
    s.n_reqs = kept;
}

// Asks again for the parts of [lo, hi) that no received range covers, in ascending order.
void request_holes(zn_ep* ep, const PullSlot& s, uint64_t lo, uint64_t hi) {
    // With [20, 40) and [60, 80) held, asking for [0, 100) sends [0, 20), [40, 60) and [80, 100).
    // The ranges must be ascending; an empty span sends nothing.
    uint64_t at = lo;
    for (uint32_t i = 0; i < s.n_ranges && at < hi; ++i) {
        const ByteRange& r = s.ranges[i];
        if (r.to <= at) continue;
        if (r.from >= hi) break;
        if (r.from > at) send_pull_request(ep, s.offer, s.item, at, r.from);
        at = std::max(at, r.to);
    }
    if (at < hi) send_pull_request(ep, s.offer, s.item, at, hi);
}

void rerequest(zn_ep* ep, PullSlot& s, uint64_t now, double rtt) {
    const double lost_timeout = rtt * 1.25 + 5'000;
    const double base = std::max(100'000.0, 2 * rtt);
    const double floor = std::max(s.rate_bps, kRateFloorBps);
    const uint64_t highest = s.n_ranges > 0 ? s.ranges[s.n_ranges - 1].to : s.contig;
    for (uint32_t i = 0; i < s.n_reqs; ++i) {
        Outstanding& r = s.reqs[i];
        const double wait = r.from > s.contig ? static_cast<double>(r.from - s.contig) * 8e6 / floor : 0;
        // When data beyond the request has come, its gap is probably loss: at rtt 40,000 it waits
        // 55,000 µs. Otherwise the bytes ahead of it may still be on their way: 250,000 of them at
        // the floor rate take 1 s, so it waits 2.1 s.
        double timeout = r.to > highest ? 2 * wait + base : lost_timeout;
        timeout *= std::min(r.retries, 4) + 1;
        if (static_cast<double>(since(now, r.sent_us)) < timeout) continue;
        request_holes(ep, s, std::max(r.from, s.contig), std::min(r.to, s.end));
        r.sent_us = now;
        ++r.retries;
    }
}

uint64_t held_bytes(const PullSlot& s) {
    uint64_t n = 0;
    for (uint32_t i = 0; i < s.n_ranges; ++i) n += s.ranges[i].to - s.ranges[i].from;
    return n;
}

void request_new(zn_ep* ep, PullSlot& s, uint64_t now, double rtt) {
    const double t = rtt > 20'000 ? rtt + 20'000 : 40'000;
    // Twice what arrives in t: 20 Mbit/s and rtt 40,000 give 2 * 2,500,000 * 0.06 = 300,000 bytes,
    // so a window of 431,072 unless the ring is smaller.
    const double ahead = 2 * (s.rate_bps / 8) * t / 1e6;
    const uint64_t window = std::min(static_cast<uint64_t>(ahead) + kBaseWindow, kRingBytes);
    uint64_t limit = s.read_pos + kRingBytes;
    if (s.size_hint != 0 && (s.reclaimable || s.contig < s.size_hint)) limit = std::min(limit, s.size_hint);
    if (s.end != kEndUnknown) limit = std::min(limit, s.end);
    const uint64_t held = held_bytes(s);
    while (s.n_reqs < kMaxOutstanding && s.next < limit) {
        const uint64_t asked = s.next - s.contig;
        // Bytes received out of order are no longer in flight and are taken off; the first test
        // keeps the unsigned difference from wrapping.
        if (asked > held && asked - held >= window) break;
        const uint64_t to = std::min(s.next + kRequestMax, limit);
        send_pull_request(ep, s.offer, s.item, s.next, to);
        s.reqs[s.n_reqs++] = Outstanding{s.next, to, now, 0};
        s.next = to;
    }
}

// Steps 1-4: false when nothing more is done for the slot this turn.
bool housekeeping(zn_fx* fx, PullSlot& s) {
    zn_ep* ep = fx->ep;
    if (s.epoch != fx->epoch) {
        s.error = kErrSession;
        s.cancel_due = false;
        if (s.closed && s.readers == 0) free_slot(s);
        return false;
    }
    if (s.cancel_due) {
        send_cancel(ep, s.offer, s.item);
        s.cancel_due = false;
    }
    if (s.closed) {
        // The cancel names offer and item, not the slot, so it would hit the twin's transfer too.
        if (!twin_open(fx, s)) send_cancel(ep, s.offer, s.item);
        // A reader inside pull_read still has to count itself out on this slot, so the slot must
        // outlast it.
        if (s.readers == 0) free_slot(s);
        return false;
    }
    return s.error == 0;
}

}  // namespace

void pulls_tick_locked(zn_fx* fx, uint64_t now, uint64_t rtt) {
    const auto rtt_us = static_cast<double>(rtt);
    for (PullSlot& s : fx->pulls) {
        if (s.id == 0 || !housekeeping(fx, s)) continue;
        sample_rate(s, now);
        prune(s);
        // Prune ran first, so only requests still open count; a pull that has none open because
        // its reader is slow does not time out.
        if (s.n_reqs > 0 && since(now, s.last_data_us) > kStallUs) {
            s.error = kErrSilent;
            zn_log("fx", "nothing came for 30 s: item %u not taken", s.item);
            fx->data.notify_all();
            continue;
        }
        rerequest(fx->ep, s, now, rtt_us);
        request_new(fx->ep, s, now, rtt_us);
    }
}

}  // namespace zn::fx
