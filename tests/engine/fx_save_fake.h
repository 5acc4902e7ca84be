#pragma once
// A peer's offer held in memory behind the pull operations of a save, with errors, stalls and
// spurious timeouts to inject, and a record of what the save opened and closed.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fx_listing.h"
#include "fx_save.h"

namespace fxtest {

struct FakeItem {
    std::string bytes;               // the item's bytes, or with `bytes` empty:
    uint64_t size = 0;               // `size` bytes of a counting pattern
    int error = 0;                   // the peer's error code, given once `error_at` bytes were read
    uint64_t error_at = 0;
    uint64_t stall_at = UINT64_MAX;  // reads wait here until the pull is closed or fails
    int timeouts = 0;                // reads that only time out, before the first byte
    std::function<void()> on_first_read;  // runs without the fx lock

    uint64_t length() const { return bytes.empty() ? size : bytes.size(); }
    uint8_t at(uint64_t i) const { return bytes.empty() ? static_cast<uint8_t>(i * 7 + i / 251) : bytes[i]; }
};

struct FakePull {
    int id;
    uint32_t item;
    uint64_t hint;
    bool reclaimable;
    uint64_t pos = 0;
    int error = 0;
    int timeouts = 0;
    bool started = false;
};

class FakePulls final : public zn::fx::PullOps {
public:
    // Everything below is guarded by the fx lock once a save runs.
    std::map<uint32_t, FakeItem> items;
    int slots = 16;
    base::ManualClock* clock = nullptr;  // advanced by advance_us on every read that gives bytes
    uint64_t advance_us = 0;
    std::vector<FakePull> open;
    std::vector<FakePull> opened;  // every pull ever opened, as opened
    std::vector<uint32_t> closed_items;
    size_t most_open = 0;
    bool stalled = false;
    std::condition_variable changed;  // a read reached a stall

    int open_locked(zn_fx*, uint32_t, uint32_t item, uint64_t, bool reclaimable, uint64_t hint) override {
        if (static_cast<int>(open.size()) >= slots) return -22;
        open.push_back(FakePull{++last_id_, item, hint, reclaimable});
        opened.push_back(open.back());
        most_open = std::max(most_open, open.size());
        return last_id_;
    }

    int read(zn_fx* fx, int id, void* buf, size_t len, int timeout_ms) override {
        std::unique_lock<std::mutex> l(fx->lock);
        FakePull* p = find(id);
        if (p == nullptr) return -22;
        FakeItem& it = items[p->item];
        if (p->timeouts < it.timeouts) {
            ++p->timeouts;
            return -21;
        }
        if (!p->started) {
            p->started = true;
            if (it.on_first_read) {
                l.unlock();
                it.on_first_read();
                l.lock();
                if ((p = find(id)) == nullptr) return -22;
            }
        }
        if (p->error != 0) return -p->error;
        if (p->pos >= it.stall_at) return stall(fx, l, id, timeout_ms);
        if (it.error != 0 && p->pos >= it.error_at) return -it.error;
        uint64_t end = it.length();
        if (it.error != 0) end = std::min(end, it.error_at);
        if (it.stall_at < end) end = it.stall_at;
        if (p->pos >= end) return 0;
        const size_t n = static_cast<size_t>(std::min<uint64_t>({len, end - p->pos, 65536}));
        auto* out = static_cast<uint8_t*>(buf);
        if (!it.bytes.empty()) {
            std::memcpy(out, it.bytes.data() + p->pos, n);
        } else {
            for (size_t i = 0; i < n; ++i) out[i] = it.at(p->pos + i);
        }
        p->pos += n;
        if (clock != nullptr) clock->advance_us(advance_us);
        return static_cast<int>(n);
    }

    int error_locked(const zn_fx*, int id) override {
        const FakePull* p = find(id);
        if (p == nullptr) return -1;
        if (p->error != 0) return p->error;
        const FakeItem& it = items[p->item];
        return it.error != 0 && p->pos >= it.error_at ? it.error : 0;
    }

    bool keep_locked(zn_fx*, int id) override {
        FakePull* p = find(id);
        if (p == nullptr) return false;
        p->reclaimable = false;
        return true;
    }

    void close_locked(zn_fx* fx, int id) override {
        for (auto i = open.begin(); i != open.end(); ++i) {
            if (i->id == id) {
                closed_items.push_back(i->item);
                open.erase(i);
                break;
            }
        }
        fx->data.notify_all();
    }

    int free_slots_locked(const zn_fx*) override { return slots - static_cast<int>(open.size()); }
    void wake(zn_fx*) override {}

    // What the engine's pulls do when the session ends or the mask narrows. Fx lock held.
    void fail_open_locked(zn_fx* fx, int code) {
        for (FakePull& p : open) {
            if (p.error == 0) p.error = code;
        }
        fx->data.notify_all();
    }

    // How often the item was opened.
    int opens_of(uint32_t item) const {
        return static_cast<int>(std::count_if(opened.begin(), opened.end(),
                                              [&](const FakePull& p) { return p.item == item; }));
    }

private:
    FakePull* find(int id) {
        for (FakePull& p : open) {
            if (p.id == id) return &p;
        }
        return nullptr;
    }
    const FakePull* find(int id) const { return const_cast<FakePulls*>(this)->find(id); }

    int stall(zn_fx* fx, std::unique_lock<std::mutex>& l, int id, int timeout_ms) {
        stalled = true;
        changed.notify_all();
        FakePull* p = nullptr;
        const bool woke = fx->data.wait_for(l, std::chrono::milliseconds(timeout_ms), [&] {
            p = find(id);
            return p == nullptr || p->error != 0 || fx->stopping;
        });
        if (!woke) return -21;
        if (p == nullptr) return -22;
        return p->error != 0 ? -p->error : -20;
    }

    int last_id_ = 0;
};

// One listed entry of a fake offer, with the bytes a file has.
struct FakeEntry {
    uint32_t kind;
    std::string name;
    std::string bytes;
    uint64_t mtime_ms = 1'600'000'000'123;
};

// The offer's listing as item 0 and each entry's bytes as items 1..n.
inline void serve(FakePulls& fake, const std::vector<FakeEntry>& entries) {
    std::vector<uint8_t> listing;
    zn::fx::listing_begin(listing, static_cast<uint32_t>(entries.size()));
    uint32_t item = 0;
    for (const FakeEntry& e : entries) {
        const uint64_t size = e.kind == ZN_FX_FOLDER ? 0 : e.bytes.size();
        zn::fx::listing_append(listing, static_cast<uint8_t>(e.kind), size, e.mtime_ms, e.name);
        fake.items[++item].bytes = e.bytes;
    }
    fake.items[0].bytes.assign(listing.begin(), listing.end());
}

inline std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

inline void put(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace fxtest
