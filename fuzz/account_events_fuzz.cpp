// The account's event stream text. Invariants: fed in two chunks split anywhere, the stream gives
// the same events as fed whole.
#include <cstdint>
#include <string_view>

#include "account/events.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t at = data[0] % (text.size() + 1);
    account::events::StreamReader whole, split;
    std::vector<account::events::Event> once, twice;
    const bool kept = whole.feed(text, once);
    bool split_kept = split.feed(text.substr(0, at), twice);
    split_kept = split.feed(text.substr(at), twice) && split_kept;
    CHECK(once == twice);
    (void)kept;
    (void)split_kept;
    std::string pending(text);
    account::events::take_events(pending);
    CHECK(pending.size() <= text.size());
    return 0;
}
