// The offering side's request queue: the peer's pull requests checked, trimmed, deduplicated and
// handed to the I/O thread; cancels and orphans removed with whatever was made for them.
#include <algorithm>
#include <mutex>
#include <new>

#include "bytes.h"
#include "datagram.h"
#include "fx_serve.h"

namespace zn::fx {
namespace {

// Keeps the offering side's two queues, requests and chunk records, in step with what the peer
// asks for. A pull request is decoded, checked for a refusal and queued under one hold of the fx
// lock, then the I/O thread is signalled; a refused one is answered with an error frame instead.
// Cancels and dead offers remove entries from both queues, and queued_bytes must fall by the
// unsent part of each chunk record removed. The frames sent to the peer are also encoded here.
uint8_t refusal_locked(zn_fx* fx, uint32_t offer_id, uint32_t item) {
    if (fx->allow == 0) return kErrAllowed;
    const Offer* o = live_offer_locked(fx, offer_id);
    if (o == nullptr) return kErrOffer;
    if (o->kind_mask == 0 || !within(o->kind_mask, fx->allow)) return kErrAllowed;
    // Item 0 is the listing and files count from 1, so an offer of 3 items accepts 0 to 3. Until
    // the listing is ready the count is not settled, and the number goes unchecked.
    if (listing_ready(*o) && item > o->items.size()) return kErrItem;
    return 0;
}

// A fresh listing pull starts the count of what was served over.
void restart_progress(Offer& o) {
    o.served = o.reported = 0;
    for (Item& it : o.items) {
        it.sent_mark = 0;
        it.sent.clear();
    }
}

bool already_coming(const zn_fx* fx, const Request& r) {
    for (const Request& q : fx->requests) {
        // Only a range lying wholly inside one queued request is a duplicate: with 0..100 queued,
        // 20..50 is dropped but 50..150 is queued in full.
        if (q.offer == r.offer && q.item == r.item && q.from <= r.from && r.to <= q.to) return true;
    }
    for (const ChunkRec& c : fx->chunks) {
        if (c.error != 0 || c.offer != r.offer || c.item != r.item) continue;
        // Bytes already sent do not count, so lost data can be asked for again. A record with
        // start 1000, length 500 and sent 200 covers 1200..1500 only.
        if (c.start + c.sent <= r.from && r.to <= c.start + c.length) return true;
    }
    return false;
}

void queue_locked(zn_fx* fx, Offer& o, Request r, uint64_t now) {
    if (fx->requests.size() >= kMaxRequests) return;
    // Comes before the duplicate test, so asking for the listing's start resets the counts even
    // when nothing new is queued.
    if (r.item == 0 && r.from == 0 && listing_ready(o)) restart_progress(o);
    if (already_coming(fx, r)) return;
    try {
        fx->requests.push_back(r);
    } catch (const std::bad_alloc&) {
        return;  // the puller asks again
    }
    o.last_pulled_us = now;
    fx->work.notify_one();
}

}  // namespace

void fx_send(zn_ep* ep, uint8_t type, const uint8_t* payload, size_t len) {
    if (len + kFrameHeaderLen > kFileFrameBuffer) return;
    queue_frame(ep, kQControl, type, payload, len, false, 0);
}

void send_pull_request(zn_ep* ep, uint32_t offer, uint32_t item, uint64_t from, uint64_t to) {
    uint8_t p[kPullRequestLen];
    put_u32(p, offer);
    put_u32(p + 4, item);
    put_u64(p + 8, from);
    // The frame carries a 32-bit length, not the end: 4096..12288 goes out as 8192. Callers must
    // keep to - from within 32 bits.
    put_u32(p + 16, static_cast<uint32_t>(to - from));
    fx_send(ep, kFramePullRequest, p, sizeof p);
}

void send_cancel(zn_ep* ep, uint32_t offer, uint32_t item) {
    uint8_t p[kCancelLen];
    put_u32(p, offer);
    put_u32(p + 4, item);
    fx_send(ep, kFrameCancel, p, sizeof p);
}

Offer* live_offer_locked(zn_fx* fx, uint32_t id) {
    for (auto& o : fx->slots) {
        if (o && !o->withdrawn && o->id == id) return o.get();
    }
    return nullptr;
}

void on_pull_request(zn_ep* ep, const uint8_t* body, size_t len, uint64_t now) {
    if (len < kPullRequestLen) return;
    zn_fx* fx = ep->fx;
    const uint32_t offer = get_u32(body);
    const uint32_t item = get_u32(body + 4);
    const uint64_t from = get_u64(body + 8);
    // A length of 0 becomes 1, so a queued range is never empty, and a longer one is cut to
    // kServeMax.
    const uint64_t length = std::clamp<uint64_t>(get_u32(body + 16), 1, kServeMax);
    uint8_t code;
    {
        std::lock_guard<std::mutex> hold(fx->lock);
        code = refusal_locked(fx, offer, item);
        // A range whose end would pass UINT64_MAX is dropped without an error frame. The second
        // offer lookup cannot give nullptr, as the lock has been held since refusal_locked found
        // the offer.
        if (code == 0 && from <= UINT64_MAX - length) {
            queue_locked(fx, *live_offer_locked(fx, offer), Request{offer, item, from, from + length}, now);
        }
    }
    if (code == 0) return;
    uint8_t p[kErrorLen];
    put_u32(p, offer);
    put_u32(p + 4, item);
    p[8] = code;
    fx_send(ep, kFrameError, p, sizeof p);
}

void cancel_queued_locked(zn_fx* fx, uint32_t offer, uint32_t item) {
    const auto match = [&](uint32_t o, uint32_t i) { return o == offer && (item == kEveryItem || i == item); };
    std::erase_if(fx->requests, [&](const Request& r) { return match(r.offer, r.item); });
    std::erase_if(fx->chunks, [&](const ChunkRec& c) {
        if (!match(c.offer, c.item)) return false;
        // Only the unsent rest is taken off: a record of 500 bytes with 200 sent lowers the count
        // by 300.
        fx->queued_bytes -= c.length - c.sent;
        return true;
    });
    fx->work.notify_one();
}

void drop_orphans_locked(zn_fx* fx) {
    std::erase_if(fx->requests, [&](const Request& r) { return live_offer_locked(fx, r.offer) == nullptr; });
    std::erase_if(fx->chunks, [&](const ChunkRec& c) {
        if (live_offer_locked(fx, c.offer) != nullptr) return false;
        fx->queued_bytes -= c.length - c.sent;
        return true;
    });
}

void clear_queues_locked(zn_fx* fx) {
    fx->requests.clear();
    fx->chunks.clear();
    // No chunk records remain, so the count goes straight to zero.
    fx->queued_bytes = 0;
}

}  // namespace zn::fx
