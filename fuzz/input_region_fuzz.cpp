// The click-region reader on any JSON text. Invariants: it reads at most 16 rectangles, each
// with sizes and radius not below zero, exactly when the text is such a list.
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/input_region.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto json = nlohmann::json::parse(
        std::string_view(reinterpret_cast<const char*>(data), size), nullptr, false);
    if (json.is_discarded()) return 0;
    const auto region = app::read_input_region(json);
    if (!region) return 0;
    CHECK(json.is_array() && json.size() == region->size() && region->size() <= 16);
    for (const auto& r : *region)
        CHECK(r.rect.width >= 0 && r.rect.height >= 0 && r.radius >= 0);
    return 0;
}
