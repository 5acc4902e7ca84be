// The host's listing of copied files, as the clipboard read and the download's item count read it:
// never throws, the count is the "items" array's length, and only object items give names.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mcp/files/ops.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto listing = mcp::files::read_listing(text);
    const uint64_t count = mcp::files::item_count(text);
    const uint64_t expected = listing.items.is_array() ? listing.items.size() : 0;
    if (count != expected) std::abort();
    if (listing.names.size() > expected) std::abort();
    return 0;
}
