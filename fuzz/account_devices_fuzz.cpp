// The account's device list as the client reads it. Invariants: whatever reads is written again
// and reads back equal, and every device gets its interface form with a device code.
#include <cstdint>
#include <string_view>

#include "account/devices.h"
#include "account/strict_json.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto value = account::json_text::parse_strict(
        std::string_view(reinterpret_cast<const char*>(data), size));
    if (!value) return 0;
    const auto list = account::devices::read_device_list(*value);
    if (!list) return 0;
    const auto again = account::devices::read_device_list(account::devices::to_json(*list));
    CHECK(again && *again == *list);
    const auto infos = account::devices::infos(*list);
    CHECK(infos.size() == list->size());
    for (const auto& info : infos) CHECK(info.code.size() == 7);
    return 0;
}
