// The reader of the service's signed admission of a remote helper. Invariants: an accepted reply
// holds every member with the text's values, and its signature is the decoded base64 text.
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "engine/native/help_receiver.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto read = engine::assistance::read_admission(text);
    if (!read) return 0;
    const auto json = nlohmann::json::parse(text);
    CHECK(json.at("id") == read->id);
    CHECK(json.at("claim_id") == read->claim_id);
    CHECK(json.at("viewer_key") == read->viewer_key);
    CHECK(json.at("expires_at") == read->expires_at);
    CHECK(json.at("approved_at") == read->approved_at);
    CHECK(base::to_base64(read->signature) == json.at("signature"));
    return 0;
}
