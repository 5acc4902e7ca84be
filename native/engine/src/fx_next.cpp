// Sending: the chunk queue's head as one chunk or error frame for the pacer, and the served
// progress of each item.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "bytes.h"
#include "fx_engine.h"
#include "fx_serve.h"

namespace zn::fx {
namespace {

// Turns the head of the chunk queue into frames and keeps account of which item bytes went out.
// Under the fx lock, fx_next writes one frame per call: an error record is one frame, while a data
// record may span several calls and is popped with its last. note_served then adds only bytes not
// sent before, so a repeated pull does not inflate the offer's served count.
constexpr size_t kFrameHead = 3;
constexpr size_t kChunkFrameHead = kFrameHead + kChunkHeadLen;  // 20

// Adds the never-sent bytes of [from, to) of an item to the offer's served count.
void note_served(Offer& o, uint32_t item, uint64_t from, uint64_t to) {
    // Item 0 is the listing, which has no progress of its own; items count from 1.
    if (item == 0 || !listing_ready(o) || item > o.items.size()) return;
    Item& it = o.items[item - 1];
    from = std::max(from, it.sent_mark);
    if (from >= to) return;
    // Start from the whole range and subtract each overlap. With [10, 20) recorded, sending [15,
    // 30) gives 15 - 5 = 10 fresh bytes and the joined range [10, 30).
    uint64_t fresh = to - from;
    auto first = it.sent.begin();
    while (first != it.sent.end() && first->to < from) ++first;
    auto last = first;
    ByteRange joined{from, to};
    for (; last != it.sent.end() && last->from <= to; ++last) {
        const uint64_t lo = std::max(from, last->from);
        const uint64_t hi = std::min(to, last->to);
        if (hi > lo) fresh -= hi - lo;
        joined.from = std::min(joined.from, last->from);
        joined.to = std::max(joined.to, last->to);
    }
    o.served += fresh;
    try {
        first = it.sent.erase(first, last);
        it.sent.insert(first, SentRange{joined.from, joined.to});
    } catch (const std::bad_alloc&) {
        return;
    }
    // Ranges that reach the mark are folded into it, so sending in order leaves the list empty.
    while (!it.sent.empty() && it.sent.front().from <= it.sent_mark) {
        it.sent_mark = std::max(it.sent_mark, it.sent.front().to);
        it.sent.erase(it.sent.begin());
    }
}

size_t error_frame(const ChunkRec& c, uint8_t* buf) {
    buf[0] = kFrameError;
    put_u16(buf + 1, kErrorLen);
    put_u32(buf + 3, c.offer);
    put_u32(buf + 7, c.item);
    buf[11] = static_cast<uint8_t>(c.error);
    return kFrameHead + kErrorLen;
}

}  // namespace

size_t fx_next(zn_fx* fx, uint8_t* buf, size_t cap) {
    if (fx == nullptr || cap <= kChunkFrameHead) return 0;
    cap = std::min(cap, kFileFrameBuffer);
    std::lock_guard<std::mutex> hold(fx->lock);
    if (fx->chunks.empty()) return 0;
    ChunkRec& c = fx->chunks.front();
    if (c.error != 0) {
        const size_t n = error_frame(c, buf);
        fx->chunks.pop_front();
        return n;
    }
    // n is 0 only for an empty record, which still needs its frame to carry the end flag.
    const auto n = static_cast<size_t>(std::min<uint64_t>({c.length - c.sent, cap - kChunkFrameHead, kChunkData}));
    const uint64_t offset = c.start + c.sent;
    const bool done = c.sent + n == c.length;
    buf[0] = kFrameChunk;
    put_u16(buf + 1, static_cast<uint16_t>(kChunkHeadLen + n));
    put_u32(buf + 3, c.offer);
    put_u32(buf + 7, c.item);
    put_u64(buf + 11, offset);
    buf[19] = done && c.reaches_end ? 1 : 0;
    if (n > 0) std::memcpy(buf + kChunkFrameHead, c.data.get() + c.sent, n);
    c.sent += n;
    fx->queued_bytes -= n;
    fx->bytes_sent += n;
    if (Offer* o = live_offer_locked(fx, c.offer)) note_served(*o, c.item, offset, offset + n);
    // c refers to the queue's front, so the pop must follow its last use.
    if (done) fx->chunks.pop_front();
    if (fx->queued_bytes < refill_point_locked(fx)) fx->work.notify_one();
    return kChunkFrameHead + n;
}

}  // namespace zn::fx
