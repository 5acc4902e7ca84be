/*
 * Feeds an Annex B stream to a decoder session. Each call sorts one access unit: parameter sets
 * stay in the handle, the other units are length-prefixed and handed to the session. Before that
 * the session is rebuilt if a set changed, none exists or BT.601 was asked for since the last
 * build. Pictures leave through the callback given at creation.
 */
#include "desk/annexb.h"
#include "vtd_state.h"

#include <algorithm>

namespace desk {
namespace {

constexpr int kSps = 7;
constexpr int kPps = 8;
constexpr int kDelimiter = 9;

void store_set(vtd* d, std::vector<uint8_t>& stored, Bytes unit) {
    // Streams often repeat their sets; an identical one must not cost a rebuild.
    if (stored.size() == unit.size() && std::equal(unit.begin(), unit.end(), stored.begin()))
        return;
    stored.assign(unit.begin(), unit.end());
    d->changed = true;
}

// Sorts the units of one access unit: sets are kept aside, delimiters dropped, the rest queued.
bool take_units(vtd* d, Bytes data) {
    d->au.clear();
    size_t pos = 0;
    Bytes unit;
    while (next_annexb_unit(data, &pos, &unit)) {
        const int type = nal_type(unit);
        if (type == kSps) {
            store_set(d, d->sps, unit);
        } else if (type == kPps) {
            store_set(d, d->pps, unit);
        } else if (type != kDelimiter) {
            if (!append_prefixed_unit(d->au, unit)) return false;
        }
    }
    return true;
}

}  // namespace

vtd* vtd_new(platform::VideoBackend& backend, vtd_output_fn cb, void* user) {
    auto* d = new vtd;
    d->backend = &backend;
    d->cb = cb;
    d->user = user;
    return d;
}

void vtd_bt601(vtd* d) {
    d->bt601_asked = true;
}

int vtd_decode(vtd* d, const uint8_t* data, size_t length, uint32_t frame_ref) {
    if (!take_units(d, Bytes(data, data == nullptr ? 0 : length))) return -1;
    const bool colour_owed = d->bt601_asked && !d->session_bt601;
    if (d->changed || !d->session || colour_owed) {
        if (!vtd_build_session(d)) return -1;
    }
    // Cleared only after a successful build, so a failed one is tried again on the next call.
    d->changed = false;
    if (d->au.empty()) return 0;
    const int pictures = d->session->decode(Bytes(d->au.data(), d->au.size()), frame_ref);
    return pictures > 0 ? 0 : -1;
}

void vtd_free(vtd* d) {
    delete d;
}

}  // namespace desk
