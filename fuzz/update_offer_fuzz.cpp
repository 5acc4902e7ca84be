// The update service's offer reply. Invariants: an accepted offer's Found object has exactly its
// four members with their types, and its version reads back to the offer's version.
#include <cstdint>
#include <string_view>

#include "app/updates/offer.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto offer = updates::read_offer(text);
    if (!offer) return 0;
    const auto f = updates::found(offer.value());
    CHECK(f.size() == 4 && f["version"].is_string() && f["notes_url"].is_string() &&
          f["size_bytes"].is_number_unsigned() && f["mandatory"].is_boolean());
    const auto again = updates::parse_version(f["version"].get<std::string>());
    CHECK(again && *again == offer.value().version);
    return 0;
}
