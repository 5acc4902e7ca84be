// The I/O thread: one per endpoint, from fx_new to fx_free. It takes the peer's requests in
// order, reads their bytes with the fx lock released and queues them as chunk records for the
// pacer, keeping at most a quarter second of the file-transfer rate read ahead.
#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>

#include "fx_io_item.h"
#include "fx_pull.h"
#include "fx_serve.h"

namespace zn::fx {
namespace {

constexpr auto kIdleWait = std::chrono::seconds(1);
constexpr uint64_t kReadAheadMin = 262'144;
constexpr uint64_t kReadAheadMax = 8'388'608;
constexpr uint64_t kRefillBelow = 131'072;  // or an eighth of a second at the rate

struct IoThread {
    zn_fx* fx;
    std::unique_lock<std::mutex>& lk;
    FileCache cache;
    bool busy = false;  // reported busy to on_fx_busy

    // Under the lock, as the queue runs empty or the thread ends.
    void idle() {
        if (!busy) return;
        busy = false;
        if (fx->on_busy != nullptr) fx->on_busy(fx->user, 0);
    }

    void append(ChunkRec rec) {
        try {
            fx->chunks.push_back(std::move(rec));
        } catch (const std::bad_alloc&) {
            return;  // the puller asks again
        }
        fx->queued_bytes += fx->chunks.back().length;
    }

    void error_record(const Request& r, uint32_t code) {
        ChunkRec rec;
        rec.offer = r.offer;
        rec.item = r.item;
        rec.error = code;
        append(std::move(rec));
    }

    void serve(const Request& r, Offer& o);
    void finish(const Request& r, Offer& o, ServeResult res);
    void run();
};

void IoThread::serve(const Request& r, Offer& o) {
    ++o.busy;
    o.building = o.listing_state == kListingNone;
    fx->io_reading = true;
    lk.unlock();
    if (!busy) {
        busy = true;
        if (fx->on_busy != nullptr) fx->on_busy(fx->user, 1);
    }
    ServeResult res = serve_item(o, r.item, r.from, r.to, cache);
    lk.lock();
    fx->io_reading = false;
    o.building = false;
    finish(r, o, std::move(res));
}

void IoThread::finish(const Request& r, Offer& o, ServeResult res) {
    --o.busy;
    if (o.withdrawn) {
        if (o.busy > 0) return;
        std::unique_ptr<Offer> doomed;
        for (auto& slot : fx->slots) {
            if (slot.get() == &o) doomed = std::move(slot);
        }
        // Its releases are the application's code: never under the lock.
        lk.unlock();
        doomed.reset();
        lk.lock();
        return;
    }
    if (!fx->session_up || o.kind_mask == 0 || !within(o.kind_mask, fx->allow)) return;
    if (res.code != 0) {
        if (res.code != kErrItem) {
            zn_log("fx", "item %u of an offer could not be given (%s)", r.item,
                   res.code == kErrChanged ? "it changed" : "not read");
        }
        error_record(r, res.code);
        return;
    }
    ChunkRec rec;
    rec.offer = r.offer;
    rec.item = r.item;
    rec.start = res.from;
    rec.length = res.length;
    rec.reaches_end = res.reaches_end;
    rec.data = std::move(res.data);
    append(std::move(rec));
}

void IoThread::run() {
    while (!fx->stopping) {
        if (fx->requests.empty()) {
            cache.close();
            idle();
            fx->work.wait_for(lk, kIdleWait);
            continue;
        }
        if (fx->queued_bytes >= read_ahead_limit_locked(fx)) {
            fx->work.wait_for(lk, kIdleWait);
            continue;
        }
        const Request r = fx->requests.front();
        fx->requests.pop_front();
        Offer* o = live_offer_locked(fx, r.offer);
        if (o == nullptr || o->kind_mask == 0 || !within(o->kind_mask, fx->allow)) {
            error_record(r, kErrOffer);
        } else {
            serve(r, *o);
        }
        fx_wake(fx);
    }
    cache.close();
    idle();
}

void io_main(zn_fx* fx) {
    std::unique_lock<std::mutex> lk(fx->lock);
    IoThread t{fx, lk, {}};
    t.run();
}

}  // namespace

uint64_t read_ahead_limit_locked(const zn_fx* fx) {
    const double quarter = rate_locked(fx) / 8 * 0.25;
    return std::clamp(static_cast<uint64_t>(quarter), kReadAheadMin, kReadAheadMax);
}

uint64_t refill_point_locked(const zn_fx* fx) {
    return std::max(kRefillBelow, static_cast<uint64_t>(rate_locked(fx) / 64));
}

bool io_start(zn_fx* fx) {
    try {
        fx->io = std::thread(io_main, fx);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

}  // namespace zn::fx
