#pragma once
// The file place's model: the copies the other side offered (one per offered copy, with its top
// items and, once fetched, its listing), which of them are shown, and the breaker that stops
// waiting for the file manager after it failed. Plain data: the place's lock guards it.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "desk/clip.h"
#include "zn/zn.h"

namespace desk::place {

struct Top {
    std::string name;
    uint32_t kind = ZN_FX_FILE;
    uint64_t size = 0;
};

// Fetch progress of one copy, reported through the clipboard bridge's hook.
struct Progress {
    void (*callback)(void* user, uint32_t offer_id, uint64_t done, uint64_t total,
                     int32_t status) = nullptr;
    void* user = nullptr;
    uint64_t done = 0;
    uint64_t total = 0;
    uint64_t last_report_us = 0;
    int active = 0;     // fetches running
    int fetch_gen = 0;  // raised when a fetch ends
};

struct Entry {
    uint32_t id = 0;
    zn_ep* ep = nullptr;
    uint32_t offer = 0;
    std::vector<Top> tops;
    bool has_listing = false;
    std::vector<uint8_t> listing;
    int busy = 0;  // listing fetches, file fetches and final reports under way
    bool ended = false;
    std::unique_ptr<Progress> progress;
};

struct Model {
    std::vector<std::unique_ptr<Entry>> entries;  // oldest first
    uint32_t last_id = 0;
    uint64_t gen = 0;
};

inline constexpr int kShown = 4;  // live copies shown at once

// A new entry for the offer (raises gen, drops idle entries): its id, or 0 without items.
uint32_t fpm_add(Model& m, zn_ep* ep, const zn_fx_offer_info& offer);
Entry* fpm_find(Model& m, uint32_t id);
// Not ended, and fewer than four live entries are newer.
bool fpm_visible(const Model& m, const Entry& e);
// Marks the endpoint's live entries ended (gen + 1 when any was), then drops idle entries.
void fpm_end_session(Model& m, zn_ep* ep);
// Frees entries that are not busy and are ended or pushed out by four newer live ones.
void fpm_drop_idle(Model& m);
// Takes the listing when all of it parses; else -1 and nothing changes.
int fpm_set_listing(Entry& e, std::vector<uint8_t> listing);
// The 1-based listing position of top item k (twins: the n-th match for the n-th twin), or -1.
long fpm_top_item(const Entry& e, long k);
// Whether any entry of the endpoint is busy.
bool fpm_busy(const Model& m, zn_ep* ep);

// The breaker: the time from which the file manager may be waited for again (0: now).
inline bool fpm_try(uint64_t breaker_us, uint64_t now_us) {
    return now_us >= breaker_us;
}
inline void fpm_tried(uint64_t& breaker_us, bool ok, uint64_t now_us) {
    breaker_us = ok ? 0 : now_us + 60'000'000;
}

}  // namespace desk::place
