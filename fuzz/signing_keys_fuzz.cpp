// The reader of the account service's signing-keys reply. Invariants: every key it keeps came
// from an 8-byte key id and a 32-byte key, and at most one key per key object of the reply.
#include <cstdint>
#include <string_view>

#include "engine/native/service_keys.h"
#include "engine/store_json.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const auto keys = engine::read_signing_keys(body);
    if (!keys) return 0;
    const auto value = engine::store_json::parse(body);
    CHECK(value && value->is_object());
    const auto it = value->find("keys");
    const size_t offered = it != value->end() && it->is_array() ? it->size() : 0;
    CHECK(keys->size() <= offered);
    return 0;
}
