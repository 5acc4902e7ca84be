// Recovery key text as the user types it: whatever parses prints back as a text that parses to
// the same key, and the printed text always has its fixed shape.
#include <string_view>

#include "account/recovery.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto r = account::crypto::Recovery::parse(text);
    if (!r) return 0;
    const std::string printed = r->text();
    CHECK(printed.size() == 32);
    const auto again = account::crypto::Recovery::parse(printed);
    CHECK(again && std::equal(again->bytes().begin(), again->bytes().end(), r->bytes().begin()));
    CHECK(again->text() == printed);
    return 0;
}
