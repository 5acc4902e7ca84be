// The block list command's "entries" reader on any JSON text. Invariants: it reads every element or
// names the argument, and each block read keeps the element's texts.
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/native/host_lists.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto json = nlohmann::json::parse(
        std::string_view(reinterpret_cast<const char*>(data), size), nullptr, false);
    if (json.is_discarded() || !json.is_array()) return 0;
    const auto read = engine::read_block_entries("engine_set_blocks", json);
    if (!read) {
        CHECK(read.error().starts_with("invalid args `entries` for command `engine_set_blocks`: "));
        return 0;
    }
    CHECK(read.value().size() == json.size());
    for (size_t i = 0; i < json.size(); ++i) {
        CHECK(json[i].at("id") == read.value()[i].id);
        CHECK(json[i].at("since") == read.value()[i].since);
        CHECK(json[i].value("reported", false) == read.value()[i].reported);
    }
    return 0;
}
