// The grant change command's argument reader on any JSON text. Invariants: it reads or names the
// faulty argument, and what it reads holds the values of the text.
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/device_grants.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto json = nlohmann::json::parse(
        std::string_view(reinterpret_cast<const char*>(data), size), nullptr, false);
    if (json.is_discarded()) return 0;
    const auto args = engine::device_grants::read_set_args(json);
    if (!args) {
        CHECK(args.error().starts_with("invalid args `"));
        return 0;
    }
    CHECK(json.at("id") == args.value().id);
    CHECK(json.at("revision") == args.value().revision);
    CHECK(json.at("enabled") == args.value().enabled);
    CHECK(json.at("perms").size() == args.value().perms.size());
    const auto rights = engine::device_grants::rights(args.value().perms);
    CHECK(engine::device_grants::rights(engine::device_grants::permissions(rights)) == rights);
    return 0;
}
