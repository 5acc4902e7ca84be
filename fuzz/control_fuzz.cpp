// The host's reading of a control message (name and value) and the clipboard bridge's reading of
// a "clip-set" value: the action's texts keep their limits, a display is never below 0 nor the one
// shown, and every status the bridge writes acknowledges the hash it names.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "desk/clip_text.h"
#include "desk/host_control.h"

#define CHECK(cond)                \
    do {                           \
        if (!(cond)) std::abort(); \
    } while (0)

namespace {

bool has_blank(const std::string& s) {
    return s.find_first_of(" \t\n\r\v\f") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const bool input_off = data[0] & 1;
    const int32_t display_now = data[0] >> 1;
    // name, a zero byte, value (as the engine hands them over: no zero bytes inside).
    const std::string all(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t zero = all.find('\0');
    const std::string name = all.substr(0, zero);
    std::string value = zero == std::string::npos ? "" : all.substr(zero + 1);
    value = value.substr(0, value.find('\0'));

    using Act = desk::HostControl::Act;
    const desk::HostControl c =
        desk::host_control(name.c_str(), value.c_str(), input_off, display_now);
    switch (c.act) {
        case Act::field:
            CHECK(!c.text.empty() && c.text.size() <= 23 && !has_blank(c.text));
            break;
        case Act::layout_set:
            CHECK(c.text.size() <= 15 && !has_blank(c.text));
            CHECK(!c.id.empty() && c.id.size() <= 23 && !has_blank(c.id));
            break;
        case Act::layout:
            CHECK(!input_off && c.text == value);
            break;
        case Act::display:
            CHECK(c.number >= 0 && c.number != display_now && value != "all");
            break;
        case Act::video:
            CHECK(c.paused == (value == "off"));
            break;
        default:
            break;
    }

    const auto heard = desk::clip_acknowledged(value);
    CHECK(!heard || value.rfind("text", 0) == 0);
    for (bool ok : {true, false})
        CHECK(desk::clip_acknowledged(desk::clip_text_status(value, ok)) == desk::fnv1a32(value));
    return 0;
}
