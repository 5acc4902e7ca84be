// Reading a pull: bytes from its ring as they arrive, 0 at the item's end, or why not.
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>

#include "ep.h"
#include "fx_pull.h"
#include "fx_serve.h"

namespace zn::fx {
namespace {

constexpr uint64_t kLogAfterBytes = 1'048'576;

PullSlot* slot_of(zn_fx* fx, int id) {
    if (id <= 0) return nullptr;
    for (PullSlot& s : fx->pulls) {
        if (s.id == id) return &s;
    }
    return nullptr;
}

// Copies [read position, contiguous end) up to len bytes out of the ring (two pieces at the wrap).
size_t copy_out(PullSlot& s, uint8_t* out, size_t len) {
    const auto n = static_cast<size_t>(std::min<uint64_t>(s.contig - s.read_pos, len));
    const auto at = static_cast<size_t>(s.read_pos % kRingBytes);
    const size_t first = std::min<size_t>(n, kRingBytes - at);
    std::memcpy(out, s.ring.get() + at, first);
    if (first < n) std::memcpy(out + first, s.ring.get(), n - first);
    s.read_pos += n;
    return n;
}

void log_taken(const zn_fx* fx, PullSlot& s) {
    if (s.logged) return;
    s.logged = true;
    const uint64_t bytes = s.read_pos - s.start;
    if (bytes < kLogAfterBytes) return;
    const uint64_t now = fx->ep->now();
    const double secs = now > s.opened_us ? static_cast<double>(now - s.opened_us) / 1e6 : 0.0;
    const double mbit = secs > 0 ? static_cast<double>(bytes) * 8 / secs / 1e6 : 0.0;
    zn_log("fx", "took %.1f MB in %.1f s (%.1f Mbit/s)", static_cast<double>(bytes) / 1048576.0,
           secs, mbit);
}

// One pass of the read loop: true with *result set, or false when the reader must wait. Code 5
// and an old session count at once; other errors only once the buffered bytes are read.
bool step(zn_fx* fx, PullSlot* s, uint8_t* out, size_t len, int* result) {
    if (s == nullptr || s->closed) {
        *result = -22;
    } else if (s->epoch != fx->epoch) {
        *result = -20;
    } else if (s->error == kErrAllowed) {
        *result = -5;
    } else if (len > 0 && s->contig > s->read_pos) {
        *result = static_cast<int>(copy_out(*s, out, len));
    } else if (s->end != kEndUnknown && s->read_pos >= s->end) {
        log_taken(fx, *s);
        *result = 0;
    } else if (s->error != 0) {
        *result = -s->error;
    } else {
        return false;
    }
    return true;
}

}  // namespace

int pull_read(zn_fx* fx, int id, void* buf, size_t len, int timeout_ms) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point began = Clock::now();
    len = std::min<size_t>(len, INT_MAX);
    auto* out = static_cast<uint8_t*>(buf);
    if (out == nullptr) len = 0;
    std::unique_lock<std::mutex> lk(fx->lock);
    PullSlot* s = slot_of(fx, id);
    if (s == nullptr) return -22;
    ++s->readers;
    ++fx->readers_inside;
    int result = 0;
    while (!step(fx, s, out, len, &result)) {
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count();
        const long long left = static_cast<long long>(timeout_ms) - waited;
        if (left <= 0) {
            result = -21;
            break;
        }
        fx->data.wait_for(lk, std::chrono::milliseconds(left));
        s = slot_of(fx, id);
        if (fx->stopping) {
            result = -20;
            break;
        }
    }
    if (s != nullptr) {
        --s->readers;
        if (s->closed && s->readers == 0 && (!fx->session_up || s->epoch != fx->epoch)) free_slot(*s);
    }
    if (fx->stopping) fx->data.notify_all();
    // Room in the ring may allow new requests. The reader stays counted until the wake is
    // written, so that a stopping endpoint never closes the pipe under it.
    const bool wake = result > 0 && !fx->stopping;
    if (!wake) --fx->readers_inside;
    lk.unlock();
    if (!wake) return result;
    fx_wake(fx);
    lk.lock();
    --fx->readers_inside;
    if (fx->stopping) fx->data.notify_all();
    return result;
}

}  // namespace zn::fx
