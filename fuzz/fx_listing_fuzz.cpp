// The listing reader: whatever it accepts to the end re-serialises to the same bytes, and every
// name it hands out is one a save may join below its folder.
#include <cstdint>
#include <cstring>
#include <vector>

#include "bytes.h"
#include "fuzz_support.h"
#include "fx_listing.h"
#include "fx_names.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<zn_fx_entry> entries;
    uint64_t pos = 0;
    uint64_t last = 0;
    zn_fx_entry e{};
    int r;
    while ((r = zn_fx_listing_next(data, size, &pos, &e)) == 1) {
        CHECK(pos > last && pos <= size);
        const size_t len = std::strlen(e.name);
        CHECK(len >= 1 && len <= zn::fx::kMaxNameBytes);
        CHECK(zn::fx::listable_name(std::string_view(e.name, len)));
        CHECK(e.kind <= ZN_FX_PICTURE);
        entries.push_back(e);
        last = pos;
    }
    CHECK(r == 0 || r == -1);
    if (r != 0) return 0;
    CHECK(size >= zn::fx::kListingHead && pos == size);

    std::vector<uint8_t> again;
    zn::fx::listing_begin(again, zn::get_u32(data));
    for (const zn_fx_entry& x : entries) {
        zn::fx::listing_append(again, static_cast<uint8_t>(x.kind), x.size, x.mtime_ms, x.name);
    }
    CHECK(again.size() == size && std::memcmp(again.data(), data, size) == 0);
    return 0;
}
