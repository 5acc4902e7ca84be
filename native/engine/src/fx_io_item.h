#pragma once
// Serving one request's bytes on the I/O thread, with the fx lock released: what it needs is
// taken from the offer under the lock first (the offer's busy count keeps it alive meanwhile).
#include <cstdint>
#include <memory>
#include <string>

#include "fx_offer.h"

namespace zn::fx {

// The descriptor of the last file read, kept for the next request of the same offer and item.
struct FileCache {
    int fd = -1;
    uint32_t offer = 0;
    uint32_t item = 0;
    void close();
};

struct ServeResult {
    uint32_t code = 0;  // 0: success
    uint64_t from = 0;  // the range served, clamped to the item's size
    uint64_t length = 0;
    bool reaches_end = false;
    std::unique_ptr<uint8_t[]> data;
};

// Builds the offer's listing when it is not built yet, then reads [from, to) of the item.
// Agent offers open through the agent opener; others open the listed path without following a
// link in its last component. A file that is not a regular file, is shorter than listed, or has
// the listed size but another modification time answers code 3.
ServeResult serve_item(Offer& offer, uint32_t item, uint64_t from, uint64_t to, FileCache& cache);

}  // namespace zn::fx
