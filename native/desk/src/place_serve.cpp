// The place's "state" and "list" answers, the copies' listings and the pull slots.
#include <chrono>

#include "desk/place_protocol.h"
#include "place_state.h"

namespace desk::place {
namespace {

// The buffer doubles from 64 KiB, reaching the 64 MiB limit after ten doublings. A buffer that is
// full at the limit ends the read with -22.
constexpr size_t kListingStart = 64 * 1024;
constexpr size_t kListingMax = 64 * 1024 * 1024;
constexpr int kReadMs = 200;
constexpr auto kSlotStep = std::chrono::milliseconds(200);

// Reads the whole listing of an open pull: 0, or an error.
int read_listing(Place::State& s, uint32_t c, zn_ep* ep, int pull, std::vector<uint8_t>& out) {
    out.resize(kListingStart);
    size_t used = 0;
    uint64_t last = s.now_us();
    for (;;) {
        if (used == out.size()) {
            if (out.size() >= kListingMax) return -22;
            out.resize(out.size() * 2);
        }
        const int n = s.puller->read(ep, pull, out.data() + used, out.size() - used, kReadMs);
        // -21 means nothing came within kReadMs. That is the moment to see whether the copy went,
        // and to give up after 60 seconds without a byte.
        if (n == -21) {
            std::lock_guard hold(s.mu);
            if (s.gone_locked(c)) return -20;
            if (s.now_us() - last > kStallUs) return -21;
            continue;
        }
        if (n < 0) return n;
        if (n == 0) break;
        used += static_cast<size_t>(n);
        // The stall is measured from the last data, so a slow listing that keeps coming is not cut
        // off.
        last = s.now_us();
    }
    out.resize(used);
    return 0;
}

// Keeps a listing that came (under `mu`): -22 when it does not parse.
int keep_listing(Entry& e, std::vector<uint8_t> listing) {
    if (e.has_listing) return 0;  // another request's came first
    if (fpm_set_listing(e, std::move(listing)) != 0) return -22;
    if (e.progress) {
        uint64_t total = 0, pos = 0;
        zn_fx_entry entry{};
        while (zn_fx_listing_next(e.listing.data(), e.listing.size(), &pos, &entry) == 1) {
            // Folders add nothing to the total, which covers file bytes alone.
            if (entry.kind != ZN_FX_FOLDER) total += entry.size;
        }
        e.progress->total = total;
    }
    return 0;
}

}  // namespace

int take_slot(Place::State& s, uint32_t c, platform::LineConnection* conn) {
    std::unique_lock hold(s.mu);
    while (s.free_slots == 0) {
        // The wait goes in steps of 200 ms, because a copy that ends or a client that knocks need
        // not signal this condition.
        s.slot_freed.wait_for(hold, kSlotStep);
        if (s.free_slots > 0) break;
        if (s.gone_locked(c)) return -20;
        if (conn != nullptr) {
            // The connection is asked without the lock, so other handlers can go on. The slots may
            // change meanwhile, which is why the loop tests them again.
            hold.unlock();
            const bool knocked = conn->knocked();
            hold.lock();
            if (knocked) return -6;
        }
    }
    --s.free_slots;
    return 0;
}

// Must follow each take_slot that returned 0, exactly once; otherwise the number of slots drifts.
void give_slot(Place::State& s) {
    std::lock_guard hold(s.mu);
    ++s.free_slots;
    s.slot_freed.notify_one();
}

int open_pull(Place::State& s, uint32_t c, zn_ep* ep, uint32_t offer, uint32_t item) {
    const int pull = s.puller->pull(ep, offer, item, 0);
    // A pull id is at least 1. Zero is turned into -22 so that callers can tell failure by the
    // sign.
    if (pull < 1) return pull == 0 ? -22 : pull;
    bool gone;
    {
        // The pull was opened without the lock, so the copy may have ended in between.
        std::lock_guard hold(s.mu);
        gone = s.gone_locked(c);
    }
    if (!gone) return pull;
    s.puller->close(ep, pull);
    return -20;
}

int ensure_listing(Place::State& s, uint32_t c) {
    zn_ep* ep;
    uint32_t offer;
    {
        std::lock_guard hold(s.mu);
        Entry* e = fpm_find(s.model, c);
        if (e == nullptr || e->ended) return -20;
        if (e->has_listing) return 0;
        // The busy mark keeps the entry from being dropped while the lock is released. The
        // endpoint and offer are copied out for the same stretch.
        ++e->busy;
        ep = e->ep;
        offer = e->offer;
    }
    std::vector<uint8_t> listing;
    int rc = take_slot(s, c, nullptr);
    if (rc == 0) {
        const int pull = open_pull(s, c, ep, offer, 0);
        rc = pull < 0 ? pull : read_listing(s, c, ep, pull, listing);
        // The pull is closed before its slot is given back, so open pulls never outnumber the
        // slots taken.
        if (pull > 0) s.puller->close(ep, pull);
        give_slot(s);
    }
    {
        std::lock_guard hold(s.mu);
        // The entry is looked up again because its state may have changed without the lock. A
        // listing that arrives for an ended copy is thrown away.
        Entry* e = fpm_find(s.model, c);
        if (rc == 0) rc = e == nullptr || e->ended ? -20 : keep_listing(*e, std::move(listing));
        // Runs on success and failure alike, to balance the mark set above.
        s.unbusy_locked(c);
    }
    if (rc != 0) zn_log("files", "copy %u: its listing did not come (%d)", c, rc);
    return rc;
}

void serve_state(Place::State& s, platform::LineConnection& conn) {
    std::string answer;
    {
        std::lock_guard hold(s.mu);
        // The answer is built under the lock but sent after it, so a slow client cannot hold up
        // the model.
        answer = answer_state(s.model, s.run);
    }
    conn.send(answer);
}

void serve_list(Place::State& s, uint32_t c, platform::LineConnection& conn) {
    const int rc = ensure_listing(s, c);
    if (rc != 0) {
        conn.send(answer_error(rc == -20 ? "gone" : "failed"));
        return;
    }
    const std::vector<uint8_t>* listing = nullptr;
    {
        // The copy can end between ensure_listing's return and this lock, so it is checked once
        // more.
        std::lock_guard hold(s.mu);
        Entry* e = fpm_find(s.model, c);
        if (e != nullptr && e->has_listing && !e->ended) {
            ++e->busy;  // keeps the listing while it is written out
            listing = &e->listing;
        }
    }
    if (listing == nullptr) {
        conn.send(answer_error("gone"));
        return;
    }
    // Read without the lock: the busy mark keeps the entry, and keep_listing never replaces a
    // listing already there. A failed send only stops the writing; the mark is still dropped
    // below.
    answer_entries(*listing, [&](const std::string& piece) { return conn.send(piece); });
    std::lock_guard hold(s.mu);
    s.unbusy_locked(c);
}

}  // namespace desk::place
