#pragma once
// The listing format (item 0 of an offer), little-endian: entry count u32, then per entry kind u8,
// size u64, modification time u64 (ms since 1970), name length u16 and the name (at most 1023
// bytes). The reader is zn_fx_listing_next.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

struct stat;

namespace zn::fx {

constexpr size_t kListingHead = 4;
constexpr size_t kEntryHead = 19;

// The modification time a listing gives a file, ms since 1970 (0 for a time before it).
uint64_t listed_mtime_ms(const struct stat& st);

// Starts a listing of count entries in out (replacing what it held).
void listing_begin(std::vector<uint8_t>& out, uint32_t count);
// Appends one entry; the name is cut to its first 1023 bytes.
void listing_append(std::vector<uint8_t>& out, uint8_t kind, uint64_t size, uint64_t mtime_ms,
                    std::string_view name);

}  // namespace zn::fx
