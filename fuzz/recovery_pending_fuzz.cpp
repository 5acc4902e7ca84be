// The pending recovery record's JSON as it comes out of its sealed box. Invariants: a record
// that reads is written in its fixed member order and reads back equal.
#include <cstdint>
#include <string_view>

#include "account/recovery_pending.h"
#include "account/strict_json.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto value = account::json_text::parse_strict(
        std::string_view(reinterpret_cast<const char*>(data), size));
    if (!value) return 0;
    const auto pending = account::recovery::read_pending(*value);
    if (!pending) return 0;
    const std::string text = account::recovery::pending_text(*pending);
    CHECK(text.rfind("{\"key\":", 0) == 0);
    const auto again = account::json_text::parse_strict(text);
    CHECK(again);
    const auto reread = account::recovery::read_pending(*again);
    CHECK(reread && *reread == *pending);
    return 0;
}
