// Making, placing and withdrawing local offers.
#include "fx_offer.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include "ep.h"
#include "fx.h"
#include "fx_xfer.h"

namespace zn::fx {
namespace {

void release_range(const zn_fx_thing* things, int from, int to) {
    for (int i = from; i < to; ++i) {
        if (things[i].release != nullptr) things[i].release(things[i].arg);
    }
}

bool has_text(const char* s) { return s != nullptr && s[0] != '\0'; }

bool valid_thing(const zn_fx_thing& t) {
    if (t.kind > ZN_FX_PICTURE) return false;
    if (t.kind != ZN_FX_PICTURE) return has_text(t.path);
    return has_text(t.path) || t.make != nullptr;
}

// Copies the caller's things; false when one is invalid or memory runs out, with every release
// called (the copied things' through the offer, the rest here).
bool copy_things(Offer& offer, const zn_fx_thing* things, int count) {
    int i = 0;
    try {
        offer.things.reserve(static_cast<size_t>(count));
        for (; i < count; ++i) {
            const zn_fx_thing& src = things[i];
            if (!valid_thing(src)) break;
            Thing t;
            t.kind = static_cast<uint8_t>(src.kind);
            t.name = display_name(src.name, src.path);
            t.has_path = has_text(src.path);
            if (t.has_path) t.path = src.path;
            t.size = src.size;
            t.make = src.make;
            t.arg = src.arg;
            t.release = src.release;  // from here on the offer owns arg
            offer.things.push_back(std::move(t));  // reserved: cannot throw
            offer.kind_mask |= kind_bit(src.kind);
        }
    } catch (const std::bad_alloc&) {
    }
    if (i == count) return true;
    release_range(things, i, count);
    return false;
}

bool id_taken(const zn_fx* fx, uint32_t id) {
    for (const auto& o : fx->slots) {
        if (o && !o->withdrawn && o->id == id) return true;
    }
    return false;
}

// The first empty slot, else the idle offer pulled longest ago (the lower slot on a tie), whose
// offer goes to doomed; -1 when every slot is busy.
int take_slot(zn_fx* fx, Doomed& doomed) {
    int pick = -1;
    for (int i = 0; i < kOfferSlots; ++i) {
        const auto& o = fx->slots[i];
        if (!o) return i;
        if (o->busy == 0 && (pick < 0 || o->last_pulled_us < fx->slots[pick]->last_pulled_us)) pick = i;
    }
    if (pick >= 0) {
        const uint32_t evicted = fx->slots[pick]->id;
        std::erase_if(fx->requests, [evicted](const Request& r) { return r.offer == evicted; });
        doomed.push_back(std::move(fx->slots[pick]));
    }
    return pick;
}

// Moves the offer into a slot under its new id; 0 (and the offer stays the caller's) when its
// kinds are not allowed or no slot is free.
uint32_t place_locked(zn_fx* fx, std::unique_ptr<Offer>& offer, uint64_t now, Doomed& doomed) {
    if (offer->kind_mask == 0 || !within(offer->kind_mask, fx->allow)) return 0;
    const int slot = take_slot(fx, doomed);
    if (slot < 0) return 0;
    uint32_t id = 0;
    while (id == 0 || id_taken(fx, id)) zn_random(&id, sizeof id);
    offer->id = id;
    offer->created_us = now;
    offer->last_pulled_us = now;
    fx->slots[slot] = std::move(offer);
    return id;
}

uint32_t make_offer(zn_ep* ep, const zn_fx_thing* things, int count, bool agent) {
    zn_fx* fx = ep != nullptr ? ep->fx : nullptr;
    if (fx == nullptr || things == nullptr || count <= 0) return 0;
    if (count > kMaxThings) {
        release_range(things, 0, count);
        return 0;
    }
    std::unique_ptr<Offer> offer(new (std::nothrow) Offer);
    if (!offer) {
        release_range(things, 0, count);
        return 0;
    }
    offer->agent = agent;
    if (!copy_things(*offer, things, count)) return 0;
    const uint64_t now = ep->now();
    Doomed doomed;
    uint32_t id;
    {
        std::lock_guard<std::mutex> hold(fx->lock);
        id = place_locked(fx, offer, now, doomed);
    }
    // A refused offer and evicted ones are freed here, after the lock: their releases are the
    // application's code.
    return id;
}

}  // namespace

Thing::Thing(Thing&& o) noexcept
    : kind(o.kind),
      name(std::move(o.name)),
      path(std::move(o.path)),
      has_path(o.has_path),
      size(o.size),
      picture(o.picture),
      picture_len(o.picture_len),
      make(o.make),
      arg(o.arg),
      release(o.release) {
    o.picture = nullptr;
    o.picture_len = 0;
    o.release = nullptr;
}

Thing::~Thing() {
    std::free(picture);
    if (release != nullptr) release(arg);
}

void drop_locked(std::unique_ptr<Offer>& slot, Doomed& doomed) {
    if (!slot) return;
    if (slot->busy > 0) {
        slot->withdrawn = true;  // the I/O thread frees it when its busy count returns to 0
    } else {
        doomed.push_back(std::move(slot));
    }
}

void withdraw_locked(zn_fx* fx, uint32_t id, Doomed& doomed) {
    for (auto& o : fx->slots) {
        if (o && o->id == id) drop_locked(o, doomed);
    }
}

}  // namespace zn::fx

extern "C" uint32_t zn_fx_offer(zn_ep* ep, const zn_fx_thing* things, int count) {
    return zn::fx::make_offer(ep, things, count, false);
}

extern "C" uint32_t zn_fx_offer_agent(zn_ep* ep, const zn_fx_thing* things, int count) {
    return zn::fx::make_offer(ep, things, count, true);
}

extern "C" void zn_fx_withdraw(zn_ep* ep, uint32_t offer_id) {
    zn_fx* fx = ep != nullptr ? ep->fx : nullptr;
    if (fx == nullptr) return;
    zn::fx::Doomed doomed;
    std::lock_guard<std::mutex> hold(fx->lock);
    zn::fx::withdraw_locked(fx, offer_id, doomed);
}
