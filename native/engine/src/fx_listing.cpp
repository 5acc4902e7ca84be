// Writing and reading listings. The reader takes bytes from the peer: it never reads past the
// given length and rejects rather than repairs.
#include "fx_listing.h"

#include <cstring>

#include "bytes.h"
#include "fx_names.h"
#include "zn/zn.h"

namespace zn::fx {

// Builds a listing in one growing byte vector and walks a received one entry by entry. A writer
// calls listing_begin once with the final count, then listing_append per entry, since appending
// does not update the count. The reader keeps its place in the caller's pos, which starts at 0,
// and finds the end from length, not from the stored count.
void listing_begin(std::vector<uint8_t>& out, uint32_t count) {
    out.assign(kListingHead, 0);
    put_u32(out.data(), count);
}

void listing_append(std::vector<uint8_t>& out, uint8_t kind, uint64_t size, uint64_t mtime_ms,
                    std::string_view name) {
    const std::string_view cut = wire_name(name);
    const size_t at = out.size();
    // The resize may move the buffer, so p is taken only after it. A 5-byte name adds 19 + 5 = 24
    // bytes.
    out.resize(at + kEntryHead + cut.size());
    uint8_t* p = out.data() + at;
    p[0] = kind;
    put_u64(p + 1, size);
    put_u64(p + 9, mtime_ms);
    put_u16(p + 17, static_cast<uint16_t>(cut.size()));
    if (!cut.empty()) std::memcpy(p + kEntryHead, cut.data(), cut.size());
}

}  // namespace zn::fx

extern "C" int zn_fx_listing_next(const uint8_t* listing, uint64_t length, uint64_t* pos,
                                  zn_fx_entry* out) {
    using namespace zn::fx;
    if (pos == nullptr || out == nullptr || (listing == nullptr && length != 0)) return -1;
    if (*pos == 0) {
        if (length < kListingHead) return -1;
        *pos = kListingHead;
    }
    if (*pos >= length) return 0;
    const uint8_t* p = listing + *pos;
    const uint64_t left = length - *pos;
    if (left < kEntryHead) return -1;
    const uint8_t kind = p[0];
    const uint16_t name_len = zn::get_u16(p + 17);
    // left is at least 19 here, so the subtraction cannot wrap.
    if (left - kEntryHead < name_len || kind > ZN_FX_PICTURE) return -1;
    const std::string_view name(reinterpret_cast<const char*>(p + kEntryHead), name_len);
    if (!listable_name(name)) return -1;
    out->kind = kind;
    out->size = zn::get_u64(p + 1);
    out->mtime_ms = zn::get_u64(p + 9);
    // listable_name held the name to 1023 bytes, so at most 1024 are written with the NUL.
    std::memcpy(out->name, name.data(), name.size());
    out->name[name.size()] = '\0';
    *pos += kEntryHead + name_len;
    return 1;
}
