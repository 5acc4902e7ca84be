// The file place's model.
#include "desk/place_model.h"

#include <algorithm>
#include <cstring>

namespace desk::place {
namespace {

// Entries stand in the order they were added, so a later index means a newer copy. With A live, B
// ended and C live, index 0 gives 1: only C counts.
int live_newer(const Model& m, size_t index) {
    int n = 0;
    for (size_t j = index + 1; j < m.entries.size(); ++j) {
        if (!m.entries[j]->ended) ++n;
    }
    return n;
}

}  // namespace

uint32_t fpm_add(Model& m, zn_ep* ep, const zn_fx_offer_info& offer) {
    // An empty offer is refused before anything changes, so neither the last id nor the generation
    // moves.
    if (offer.thing_count == 0 || offer.things == nullptr) return 0;
    auto e = std::make_unique<Entry>();
    e->ep = ep;
    e->offer = offer.offer_id;
    for (uint32_t i = 0; i < offer.thing_count; ++i) {
        const zn_fx_offer_thing& t = offer.things[i];
        e->tops.push_back(Top{t.name != nullptr ? t.name : "", t.kind, t.size});
    }
    e->id = ++m.last_id;
    // The id is read before the move, which leaves `e` null.
    const uint32_t id = e->id;
    m.entries.push_back(std::move(e));
    ++m.gen;
    fpm_drop_idle(m);
    return id;
}

Entry* fpm_find(Model& m, uint32_t id) {
    for (auto& e : m.entries) {
        if (e->id == id) return e.get();
    }
    return nullptr;
}

bool fpm_visible(const Model& m, const Entry& e) {
    if (e.ended) return false;
    for (size_t i = 0; i < m.entries.size(); ++i) {
        // A live copy shows while fewer than kShown live ones are newer. Ended copies take up no
        // place, so ending a newer copy can bring an older one back, if it was not dropped.
        if (m.entries[i].get() == &e) return live_newer(m, i) < kShown;
    }
    return false;
}

void fpm_end_session(Model& m, zn_ep* ep) {
    bool marked = false;
    for (auto& e : m.entries) {
        if (e->ep == ep && !e->ended) {
            e->ended = true;
            marked = true;
        }
    }
    // A second end of the same session finds nothing live to mark and leaves the generation as it
    // is.
    if (marked) ++m.gen;
    fpm_drop_idle(m);
}

void fpm_drop_idle(Model& m) {
    // From the newest to the oldest, counting the live ones seen so far.
    int newer_live = 0;
    for (size_t i = m.entries.size(); i-- > 0;) {
        auto& e = m.entries[i];
        const bool out = e->ended || newer_live >= kShown;
        // Read before the reset below, because a live copy dropped here must still count as newer
        // for those older than it.
        const bool live = !e->ended;
        // A busy entry stays even when ended: a handler may be using its data without the lock.
        if (out && e->busy == 0) e.reset();
        if (live) ++newer_live;
    }
    // The null slots must go before returning, since the other functions dereference each entry
    // without a check.
    m.entries.erase(std::remove(m.entries.begin(), m.entries.end(), nullptr), m.entries.end());
}

int fpm_set_listing(Entry& e, std::vector<uint8_t> listing) {
    uint64_t pos = 0;
    zn_fx_entry entry{};
    int k;
    // The walk only checks the format: 1 means another entry and 0 a proper end. The entry is
    // changed only after the whole listing has passed.
    while ((k = zn_fx_listing_next(listing.data(), listing.size(), &pos, &entry)) == 1) {
    }
    if (k != 0) return -1;
    e.listing = std::move(listing);
    e.has_listing = true;
    return 0;
}

long fpm_top_item(const Entry& e, long k) {
    if (k < 0 || static_cast<size_t>(k) >= e.tops.size() || !e.has_listing) return -1;
    const std::string& name = e.tops[static_cast<size_t>(k)].name;
    long skip = 0;
    // Tops can share a name, so the equal ones before `k` are counted. For tops a, b, a and k = 2,
    // skip is 1 and the second "a" of the listing is taken.
    for (long j = 0; j < k; ++j) {
        if (e.tops[static_cast<size_t>(j)].name == name) ++skip;
    }
    uint64_t pos = 0;
    zn_fx_entry entry{};
    // Numbers start at 1 and count all the listing's entries, matching the "i" that answer_entries
    // writes. Item 0 is the listing itself.
    for (long n = 1; zn_fx_listing_next(e.listing.data(), e.listing.size(), &pos, &entry) == 1;
         ++n) {
        if (std::strcmp(entry.name, name.c_str()) != 0) continue;
        if (skip-- == 0) return n;
    }
    return -1;
}

bool fpm_busy(const Model& m, zn_ep* ep) {
    for (const auto& e : m.entries) {
        if (e->ep == ep && e->busy > 0) return true;
    }
    return false;
}

}  // namespace desk::place
