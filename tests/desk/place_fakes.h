#pragma once
// Stand-ins for the place's tests: offers with listings, a puller that serves them from memory
// (and can stall, fail or wait at a gate), and a client connection that records the answers.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "desk/place.h"
#include "fx_listing.h"

namespace placetest {

struct Thing {
    uint32_t kind = ZN_FX_FILE;
    std::string name;
    std::string bytes;  // files
    uint64_t mtime_ms = 1'600'000'000'000;
};

// An offer's top items as the announcement gives them, kept alive for zn_fx_offer_info.
struct Offer {
    uint32_t id = 0;
    std::vector<Thing> tops;
    std::vector<Thing> listing;  // the whole tree, in listing order (defaults to the tops)
    std::vector<zn_fx_offer_thing> things;
    zn_fx_offer_info info{};

    Offer(uint32_t offer_id, std::vector<Thing> t, std::vector<Thing> l = {})
        : id(offer_id), tops(std::move(t)), listing(l.empty() ? tops : std::move(l)) {
        for (const auto& x : tops) {
            things.push_back({x.kind, static_cast<uint64_t>(x.bytes.size()), x.name.c_str()});
        }
        info.offer_id = id;
        info.how = 1;
        info.text = "";
        info.thing_count = static_cast<uint32_t>(things.size());
        info.things = things.data();
    }
    Offer(const Offer&) = delete;

    std::vector<uint8_t> listing_bytes() const {
        std::vector<uint8_t> out;
        zn::fx::listing_begin(out, static_cast<uint32_t>(listing.size()));
        for (const auto& x : listing) {
            zn::fx::listing_append(out, static_cast<uint8_t>(x.kind), x.bytes.size(), x.mtime_ms,
                                   x.name);
        }
        return out;
    }
};

// Serves offers' items from memory. Reads hand out at most `chunk` bytes.
class FakePuller final : public desk::place::Puller {
  public:
    explicit FakePuller(base::ManualClock& clock) : clock_(clock) {}

    void add(zn_ep* ep, const Offer& o) {
        std::lock_guard hold(mu_);
        auto& items = items_[{ep, o.id}];
        items.clear();
        const auto l = o.listing_bytes();
        items.push_back(std::string(l.begin(), l.end()));
        for (const auto& x : o.listing) items.push_back(x.bytes);
    }

    // pull() waits at this gate (a lock the test may hold); at_gate counts the pulls that came to
    // it.
    std::mutex gate;
    std::atomic<int> at_gate{0};
    // Reads give nothing (-21) and move the clock 200 ms, as a read that timed out would.
    std::atomic<bool> stall{false};
    // Reads of files (not listings) wait while this is set.
    std::atomic<bool> hold_files{false};
    // Reads fail with this when it is not 0.
    std::atomic<int> fail{0};
    size_t chunk = 64 * 1024;

    int pull(zn_ep* ep, uint32_t offer, uint32_t item, uint64_t start) override {
        ++at_gate;
        std::lock_guard g(gate);
        std::lock_guard hold(mu_);
        auto it = items_.find({ep, offer});
        if (it == items_.end() || item >= it->second.size()) return -1;
        pulls_[++next_] = Pull{ep, offer, item, start};
        ++opened_;
        return next_;
    }

    int read(zn_ep*, int pull, void* buf, size_t length, int) override {
        std::unique_lock hold(mu_);
        auto p = pulls_.find(pull);
        if (p == pulls_.end()) return -22;
        if (p->second.item > 0) {
            ++waiting_;
            changed_.notify_all();
            changed_.wait_for(hold, std::chrono::milliseconds(200),
                              [&] { return !hold_files.load(); });
            --waiting_;
            if (hold_files.load()) return -21;
        }
        if (fail.load() != 0) return fail.load();
        if (stall.load()) {
            clock_.advance_us(200'000);
            return -21;
        }
        const std::string& bytes = items_[{p->second.ep, p->second.offer}][p->second.item];
        const size_t n = std::min({length, chunk, bytes.size() - p->second.at});
        std::memcpy(buf, bytes.data() + p->second.at, n);
        p->second.at += n;
        return static_cast<int>(n);
    }

    void close(zn_ep*, int pull) override {
        std::lock_guard hold(mu_);
        pulls_.erase(pull);
        ++closed_;
    }

    int open_now() {
        std::lock_guard hold(mu_);
        return static_cast<int>(pulls_.size());
    }
    int opened() {
        std::lock_guard hold(mu_);
        return opened_;
    }
    // Waits until n reads of files wait behind hold_files.
    bool wait_holding(int n) {
        std::unique_lock hold(mu_);
        return changed_.wait_for(hold, std::chrono::seconds(10), [&] { return waiting_ >= n; });
    }

  private:
    struct Pull {
        zn_ep* ep;
        uint32_t offer;
        uint32_t item;
        uint64_t at;
    };
    base::ManualClock& clock_;
    std::mutex mu_;
    std::condition_variable changed_;
    std::map<std::pair<zn_ep*, uint32_t>, std::vector<std::string>> items_;
    std::map<int, Pull> pulls_;
    int next_ = 0;
    int opened_ = 0;
    int closed_ = 0;
    int waiting_ = 0;
};

// A client: keeps what the place sent; knocks (writes or hangs up) when told.
class FakeConnection final : public platform::LineConnection {
  public:
    bool send(std::string_view bytes) override {
        std::lock_guard hold(mu_);
        if (refuse_sends) return false;
        got_.append(bytes);
        return true;
    }
    bool knocked() override { return knock.load(); }

    std::string got() {
        std::lock_guard hold(mu_);
        return got_;
    }
    // The last line sent.
    std::string last() {
        const std::string all = got();
        if (all.empty()) return {};
        const size_t end = all.size() - 1;
        const size_t start = all.rfind('\n', end - 1);
        return all.substr(start == std::string::npos ? 0 : start + 1,
                          end - (start == std::string::npos ? 0 : start + 1));
    }

    std::atomic<bool> knock{false};
    std::atomic<bool> refuse_sends{false};

  private:
    std::mutex mu_;
    std::string got_;
};

}  // namespace placetest
