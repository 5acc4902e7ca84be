#pragma once
// Local offers: the things a caller offered, the listing built from them and what the peer's
// pulls have taken. An offer owns its things' args: freeing it calls each release once.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zn/zn.h"

namespace zn::fx {

constexpr int kMaxThings = 4096;
constexpr int kOfferSlots = 16;
constexpr size_t kMaxItems = 200'000;

enum ListingState : uint32_t { kListingNone = 0, kListingBuilt = 2, kListingFailed = 255 };

// Kind-mask bit of a thing kind (0 for an invalid kind).
inline uint32_t kind_bit(uint32_t kind) {
    return kind == ZN_FX_PICTURE ? ZN_FX_ALLOW_PICTURES : kind <= ZN_FX_FOLDER ? ZN_FX_ALLOW_FILES : 0;
}

struct Thing {
    Thing() = default;
    // A moved-from thing owns nothing: its release is not called twice.
    Thing(Thing&& other) noexcept;
    Thing& operator=(Thing&&) = delete;
    ~Thing();

    uint8_t kind = 0;
    std::string name;  // display name, sanitized
    std::string path;
    bool has_path = false;
    uint64_t size = 0;  // as the caller reported it
    uint8_t* picture = nullptr;  // from make (malloc), freed with the thing
    size_t picture_len = 0;
    zn_fx_make_fn make = nullptr;
    void* arg = nullptr;
    zn_fx_release_fn release = nullptr;
};

// A byte range of an item that was sent to the peer.
struct SentRange {
    uint64_t from;
    uint64_t to;
};

struct Item {
    uint8_t kind;
    uint64_t size;      // 0 for folders
    uint64_t mtime_ms;  // 0 for pictures
    std::string name;   // relative, starting with the thing's display name
    std::string path;   // empty for pictures
    uint32_t thing;
    uint64_t sent_mark = 0;  // every byte below it was sent
    std::vector<SentRange> sent;
};

struct Offer {
    uint32_t id = 0;
    bool agent = false;
    uint32_t kind_mask = 0;
    std::vector<Thing> things;
    uint32_t listing_state = kListingNone;
    std::vector<Item> items;
    std::vector<uint8_t> listing;
    uint64_t created_us = 0;
    uint64_t last_pulled_us = 0;
    int busy = 0;  // requests the I/O thread serves from it right now
    bool building = false;  // the I/O thread builds the listing with the fx lock released
    bool withdrawn = false;
    uint64_t listing_total = 0;  // sizes of every non-folder item
    uint64_t served = 0;
    uint64_t reported = 0;
};

// The display name of a thing: name when non-empty, else the path's last component (a trailing
// separator stays part of it), else "picture.png"; control bytes, '/' and backslash become '_'.
std::string display_name(const char* name, const char* path);

// Builds the offer's listing from the file system (I/O thread, no lock held; the offer's busy
// count keeps it alive). Sets items, listing bytes, total and the state 2 or 255.
void build_listing(Offer& offer);

}  // namespace zn::fx
