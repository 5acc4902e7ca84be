// Pull slots: opening, closing and freeing pulls of the peer's offers, and the C API around them.
#include "fx_pull.h"

#include <climits>
#include <mutex>
#include <new>

#include "ep.h"
#include "fx_serve.h"

namespace zn::fx {
namespace {

// The slot with the id (const or not as the context is), or nullptr; ids above 0 only.
template <class Fx>
auto find_slot(Fx* fx, int id) -> decltype(&fx->pulls[0]) {
    // Free slots have id 0, so looking up 0 would return one of them.
    if (id <= 0) return nullptr;
    for (auto& s : fx->pulls) {
        if (s.id == id) return &s;
    }
    return nullptr;
}

// The first free slot; else, for an ordinary pull, the first reclaimable one without a reader.
PullSlot* take_slot(zn_fx* fx, bool reclaimable) {
    for (PullSlot& s : fx->pulls) {
        if (s.id == 0) return &s;
    }
    // A look-ahead pull takes only a free slot and never displaces another pull.
    if (reclaimable) return nullptr;
    for (PullSlot& s : fx->pulls) {
        if (s.reclaimable && s.readers == 0) return &s;
    }
    return nullptr;
}

// Clears every field but the ring.
void reset_fields(PullSlot& s) {
    // The ring is left allocated so that pull_open_locked can reuse it when it takes over a slot.
    s.id = 0;
    s.epoch = 0;
    s.mask = 0;
    s.cancel_due = false;
    s.reclaimable = false;
    s.offer = s.item = 0;
    s.start = s.read_pos = s.contig = s.next = 0;
    s.end = kEndUnknown;
    s.size_hint = 0;
    s.n_ranges = 0;
    s.n_reqs = 0;
    s.error = 0;
    s.closed = false;
    s.readers = 0;
    s.opened_us = s.last_data_us = s.sample_us = s.sample_bytes = 0;
    s.rate_bps = 0;
    s.logged = false;
}

// Ids wrap from INT32_MAX to 1, so they stay above 0 and cannot be confused with a free slot or an
// error result.
int32_t next_id(zn_fx* fx) {
    fx->last_pull_id = fx->last_pull_id == INT32_MAX ? 1 : fx->last_pull_id + 1;
    return fx->last_pull_id;
}

}  // namespace

// Unlike reset_fields alone, this also gives the ring's memory back.
void free_slot(PullSlot& s) {
    s.ring.reset();
    reset_fields(s);
}

int pull_open_locked(zn_fx* fx, uint32_t offer, uint32_t item, uint64_t start, bool reclaimable,
                     uint64_t size_hint) {
    if (!fx->session_up || fx->stopping) return -20;
    uint32_t mask = 0;
    if (fx_pull_permission(fx, offer, &mask) != 0) return -5;
    PullSlot* s = take_slot(fx, reclaimable);
    if (s == nullptr) return -22;
    // A slot taken over loses its old id here, so pull_keep_locked returns false and
    // pull_error_locked -1 for the former pull.
    reset_fields(*s);
    if (!s->ring) {
        s->ring.reset(new (std::nothrow) uint8_t[kRingBytes]);
        // The id is still 0 after the reset, so a failed allocation leaves the slot free.
        if (!s->ring) return -22;
    }
    const uint64_t now = fx->ep->now();
    // The epoch ties the pull to this session; pull_close_locked compares it to tell whether the
    // pull is still live.
    s->epoch = fx->epoch;
    s->mask = mask;
    s->reclaimable = reclaimable;
    s->offer = offer;
    s->item = item;
    // All positions begin at start, not 0, because they are offsets in the item: a pull from 1000
    // expects byte 1000 first.
    s->start = s->read_pos = s->contig = s->next = start;
    s->size_hint = size_hint;
    s->opened_us = s->last_data_us = s->sample_us = now;
    s->id = next_id(fx);
    return s->id;
}

int pull_error_locked(const zn_fx* fx, int id) {
    const PullSlot* s = find_slot(fx, id);
    return s != nullptr ? s->error : -1;
}

bool pull_keep_locked(zn_fx* fx, int id) {
    PullSlot* s = find_slot(fx, id);
    if (s == nullptr) return false;
    s->reclaimable = false;
    return true;
}

void pull_close_locked(zn_fx* fx, int id) {
    if (PullSlot* s = find_slot(fx, id)) {
        // A live pull is only marked: the next tick sends its cancel and frees it.
        if ((fx->session_up && s->epoch == fx->epoch) || s->readers > 0) {
            s->closed = true;
        } else {
            free_slot(*s);
        }
    }
    // Readers waiting on fx->data must wake to notice the close.
    fx->data.notify_all();
}

int free_pull_slots_locked(const zn_fx* fx) {
    int n = 0;
    for (const PullSlot& s : fx->pulls) n += s.id == 0 ? 1 : 0;
    return n;
}

void fx_wake(zn_fx* fx) { ep_wake(fx->ep); }

}  // namespace zn::fx

extern "C" int zn_fx_pull(zn_ep* ep, uint32_t offer_id, uint32_t item, uint64_t start) {
    zn_fx* fx = ep != nullptr ? ep->fx : nullptr;
    if (fx == nullptr) return -22;
    int id;
    {
        // The endpoint lock guards the session state and is taken before the fx lock, as the lock
        // order demands. Both are released before the wake.
        std::lock_guard<std::recursive_mutex> hold(ep->lock);
        if (ep->sess.state != zn::kUp || !ep->peer_has_fx) return -20;
        std::lock_guard<std::mutex> fx_hold(fx->lock);
        id = zn::fx::pull_open_locked(fx, offer_id, item, start, false, 0);
    }
    // Only an opened pull gives the engine something new to do, so failures return without a wake.
    if (id > 0) zn::fx::fx_wake(fx);
    return id;
}

extern "C" int zn_fx_read(zn_ep* ep, int pull_id, void* buf, size_t length, int timeout_ms) {
    zn_fx* fx = ep != nullptr ? ep->fx : nullptr;
    if (fx == nullptr) return -22;
    // The endpoint lock is not taken here, so a read that waits does not hold it for the length of
    // its timeout.
    return zn::fx::pull_read(fx, pull_id, buf, length, timeout_ms);
}

extern "C" void zn_fx_close(zn_ep* ep, int pull_id) {
    zn_fx* fx = ep != nullptr ? ep->fx : nullptr;
    if (fx == nullptr) return;
    {
        std::lock_guard<std::mutex> hold(fx->lock);
        zn::fx::pull_close_locked(fx, pull_id);
    }
    // The wake lets the engine's tick come round to the closed pull without waiting for other
    // work.
    zn::fx::fx_wake(fx);
}
