// The answer command's argument reader on any JSON text. Invariants: it reads or names the
// faulty argument, and what it reads holds the values of the text.
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/incoming/answer_args.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto json = nlohmann::json::parse(
        std::string_view(reinterpret_cast<const char*>(data), size), nullptr, false);
    if (json.is_discarded()) return 0;
    const auto args = engine::incoming::read_answer_args(json);
    if (!args) {
        CHECK(args.error().starts_with("invalid args `"));
        return 0;
    }
    CHECK(json.at("req") == args.value().req);
    CHECK(json.at("accept") == args.value().accept);
    CHECK(json.at("perms").size() == args.value().perms.size());
    if (args.value().block) CHECK(json.at("block").at("report") == args.value().block->report);
    return 0;
}
