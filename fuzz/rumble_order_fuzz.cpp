// The host's "rumble" orders: whatever the value, an accepted order prints back as five plain
// numbers that parse to the same order, and only such values are accepted.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pad_block.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    desk::RumbleOrder o;
    if (!desk::parse_rumble_order(text, o)) return 0;
    for (char c : text)
        if (!(c == ' ' || (c >= '0' && c <= '9'))) std::abort();
    if (o.pad == 0 || o.ms > 1000 || ((o.large != 0 || o.small != 0) && o.ms == 0)) std::abort();
    const std::string again = std::to_string(o.pad) + " " + std::to_string(o.seq) + " " +
                              std::to_string(o.large) + " " + std::to_string(o.small) + " " +
                              std::to_string(o.ms);
    desk::RumbleOrder back;
    if (!desk::parse_rumble_order(again, back)) std::abort();
    if (back.pad != o.pad || back.seq != o.seq || back.large != o.large || back.small != o.small ||
        back.ms != o.ms)
        std::abort();
    return 0;
}
