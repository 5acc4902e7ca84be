// The paired viewers store's reader. Invariants: what reads is written in a form that reads back
// equal and readable; at most 80 pairs with distinct keys and decodable secrets.
#include <cstdint>
#include <set>
#include <string_view>

#include "engine/pairs.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using engine::pairs::Pairs;
    const auto read = Pairs::read(std::string_view(reinterpret_cast<const char*>(data), size));
    const auto& pairs = read.pairs;
    CHECK(read.readable || pairs.entries().empty());
    CHECK(pairs.entries().size() <= engine::pairs::kMaxPairs);
    std::set<std::string> keys;
    for (const auto& p : pairs.entries()) {
        CHECK(keys.insert(p.key).second);
        CHECK(engine::pairs::secret_of(p.secret).has_value());
    }
    const auto again = Pairs::read(pairs.to_text());
    CHECK(again.readable);
    CHECK(again.pairs == pairs);
    return 0;
}
