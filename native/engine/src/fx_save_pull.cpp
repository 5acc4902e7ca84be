// Pulling one item for a save: the listing into memory, a file into its ".part", and the
// look-ahead pulls that fetch runs of small files together.
#include "fx_save_run.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace zn::fx {
namespace {

// Grows the listing buffer when it is full: doubling, up to the cap. False at the cap.
bool make_room(std::vector<uint8_t>& mem, size_t used, size_t cap) {
    if (used < mem.size()) return true;
    if (used >= cap) return false;
    try {
        mem.resize(std::min(cap, std::max(kSaveBlock, mem.size() * 2)));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Stores one block read; 0 or the save's end.
int take_block(SaveRun& r, const Sink& sink, size_t n, size_t* used) {
    if (sink.mem != nullptr) {
        *used += n;
        return 0;
    }
    if (write_all(sink.fd, r.block.data(), n) != 0) return -23;
    r.done += n;
    const uint64_t now = r.s.env.clock->now_us();
    if (now - r.s.last_report_us >= kProgressEveryUs) {
        r.s.last_report_us = now;
        if (r.s.cb != nullptr) r.s.cb(r.s.user, r.s.id, r.done, r.total, 0, nullptr);
    }
    return 0;
}

// Reads the pull to its end into the sink: 0, or the first failure.
int read_all(SaveRun& r, int id, const Sink& sink) {
    size_t used = 0;
    for (;;) {
        if (const int st = r.state(); st != 0) return st;
        if (sink.mem != nullptr && !make_room(*sink.mem, used, sink.cap)) return -22;
        uint8_t* dst = sink.mem != nullptr ? sink.mem->data() + used : r.block.data();
        const size_t room = sink.mem != nullptr ? sink.mem->size() - used : r.block.size();
        const int n = r.ops.read(r.fx, id, dst, room, kReadTimeoutMs);
        if (n == -21) {
            std::lock_guard<std::mutex> hold(r.fx->lock);
            if (r.ops.error_locked(r.fx, id) == 21) return -21;  // nothing came for 30 s
            continue;                                            // only this wait ran out
        }
        if (n < 0) return n;
        if (n == 0) {
            if (sink.mem != nullptr) sink.mem->resize(used);
            return 0;
        }
        if (const int w = take_block(r, sink, static_cast<size_t>(n), &used); w != 0) return w;
    }
}

}  // namespace

int SaveRun::state() {
    std::lock_guard<std::mutex> hold(fx->lock);
    return save_state_locked(s);
}

int save_pull(SaveRun& r, uint32_t item, int given, uint64_t hint, const Sink& sink) {
    int id = 0;
    {
        std::lock_guard<std::mutex> hold(r.fx->lock);
        if (const int st = save_state_locked(r.s); st != 0) return st;
        if (given > 0 && r.ops.keep_locked(r.fx, given)) id = given;
        if (id == 0) id = r.ops.open_locked(r.fx, r.s.offer, item, 0, false, hint);
        if (id <= 0) return id < 0 ? id : -22;
        r.s.current_pull = id;
    }
    r.ops.wake(r.fx);
    int rc = read_all(r, id, sink);
    {
        std::lock_guard<std::mutex> hold(r.fx->lock);
        if (r.s.current_pull == id) {  // a cancel closes it itself
            r.ops.close_locked(r.fx, id);
            r.s.current_pull = 0;
        }
        // A cancel or a lost session also ends the read (its pull closed or failed): the save
        // reports why it ended, not how the read noticed.
        if (const int st = save_state_locked(r.s); st != 0) rc = st;
    }
    r.ops.wake(r.fx);
    return rc;
}

int ahead_pull(SaveRun& r, const zn_fx_entry& e, uint32_t item, uint64_t pos) {
    for (auto it = r.ahead.begin(); it != r.ahead.end(); ++it) {
        if (it->item == item) {
            const int id = it->pull;
            r.ahead.erase(it);
            return id;
        }
    }
    if (e.kind != ZN_FX_FILE || e.size > kSmallFile) return 0;
    Ahead batch[4] = {{item, e.size, 0}};
    int count = 1;
    zn_fx_entry f;
    for (; count < 4; ++count) {
        if (zn_fx_listing_next(r.listing.data(), r.listing.size(), &pos, &f) != 1) break;
        if (f.kind != ZN_FX_FILE || f.size > kSmallFile) break;
        if (r.s.named && std::strchr(f.name, '/') == nullptr) break;
        batch[count] = Ahead{item + static_cast<uint32_t>(count), f.size, 0};
    }
    if (count < 2) return 0;
    int current = 0;
    {
        std::lock_guard<std::mutex> hold(r.fx->lock);
        if (save_state_locked(r.s) != 0) return 0;
        const int slots = r.ops.free_slots_locked(r.fx);
        if (slots < 2) return 0;
        for (int i = 0; i < count && i < slots; ++i) {
            const int id = r.ops.open_locked(r.fx, r.s.offer, batch[i].item, 0, i > 0, batch[i].size);
            if (id <= 0) break;
            if (i == 0) {
                current = id;
            } else {
                r.ahead.push_back(Ahead{batch[i].item, batch[i].size, id});
            }
        }
    }
    if (current > 0) r.ops.wake(r.fx);
    return current;
}

void close_ahead(SaveRun& r, uint32_t keep_item) {
    if (r.ahead.empty()) return;
    for (const Ahead& a : r.ahead) {
        if (a.item == keep_item) return;  // the save has reached the batch
    }
    {
        std::lock_guard<std::mutex> hold(r.fx->lock);
        for (const Ahead& a : r.ahead) r.ops.close_locked(r.fx, a.pull);
    }
    r.ahead.clear();
    r.ops.wake(r.fx);
}

}  // namespace zn::fx
