// Semantic versions. Invariants: an accepted version's text reads back to an equal version with
// the same text, and the order is antisymmetric against a fixed release.
#include <cstdint>
#include <string_view>

#include "app/updates/semver.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto v = updates::parse_version(text);
    if (!v) return 0;
    const auto again = updates::parse_version(v->text());
    CHECK(again && *again == *v && again->text() == v->text());
    const auto fixed = *updates::parse_version("1.0.59");
    CHECK((*v < fixed) == (fixed > *v) && ((*v == fixed) == (fixed == *v)));
    return 0;
}
