// The owner bindings store's strict reader. Invariants: an accepted text is held in lower case,
// every active binding names an entry, and it writes a text that reads back equal.
#include <cstdint>
#include <string_view>

#include "engine/owner_binding.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using engine::owner_binding::Bindings;
    const auto read =
        Bindings::from_text(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!read.ok()) {
        CHECK(read.error() == engine::owner_binding::kInvalidBindings);
        return 0;
    }
    const auto& b = read.value();
    CHECK(b.entries().size() <= engine::owner_binding::kMaxEntries);
    for (const auto& e : b.entries()) {
        CHECK(e.host_key.find_first_of("ABCDEF") == std::string::npos);
        CHECK(e.secret.find_first_of("ABCDEF") == std::string::npos);
    }
    for (const auto& [key, account] : b.active_by_host()) {
        bool named = false;
        for (const auto& e : b.entries())
            named = named || (e.host_key == key && e.account_id == account);
        CHECK(named);
        CHECK(b.active_for_host(key) == account);
    }
    const auto text = b.to_text();
    CHECK(text.ok());
    const auto again = Bindings::from_text(text.value());
    CHECK(again.ok() && again.value() == b);
    return 0;
}
