// Base64 readers: whatever they accept is exactly what the writers produce for the bytes read,
// and every byte string survives a round trip.
#include <string_view>

#include "base/base64.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto b = base::from_base64(text)) CHECK(base::to_base64(*b) == text);
    if (auto b = base::from_base64url(text)) CHECK(base::to_base64url(*b) == text);

    const std::span<const uint8_t> bytes(data, size);
    CHECK(base::from_base64(base::to_base64(bytes)) == std::vector<uint8_t>(data, data + size));
    CHECK(base::from_base64url(base::to_base64url(bytes)) ==
          std::vector<uint8_t>(data, data + size));
    return 0;
}
