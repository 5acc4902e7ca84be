// The device grants file reader and the UTC stamp check. Invariants: an accepted text holds only
// sound entries with distinct triples, writes a text that reads back equal, and every accepted
// stamp survives as a policy stamp.
#include <cstdint>
#include <string_view>

#include "engine/grants.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace g = engine::grants;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (g::utc_stamp(text)) {
        CHECK(text.size() >= 20 && text.size() <= 30 && text.back() == 'Z');
        g::Grants store;
        CHECK(store.policy_changed(0, text).ok());
        CHECK(g::Grants::from_text(store.to_text().value()).value() == store);
    }
    const auto read = g::Grants::from_text(text);
    if (!read.ok()) {
        CHECK(read.error() == g::kInvalidGrants);
        return 0;
    }
    const auto& store = read.value();
    CHECK(store.entries().size() <= g::kMaxGrants);
    for (size_t i = 0; i < store.entries().size(); ++i) {
        const auto& e = store.entries()[i];
        CHECK(g::owner_ok(e.owner) && g::key_ok(e.host_key) && g::key_ok(e.client_key));
        CHECK(e.revision != 0);
        CHECK(store.revision(e.owner, e.host_key, e.client_key) == e.revision);
    }
    const auto written = store.to_text();
    CHECK(written.ok());
    const auto again = g::Grants::from_text(written.value());
    CHECK(again.ok() && again.value() == store);
    return 0;
}
