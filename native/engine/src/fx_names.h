#pragma once
// The rules for names in offers and listings. A listing entry's name is relative and
// '/'-separated; the reader refuses anything that could leave the folder a save writes into, and
// the listing builder leaves out whatever the reader would refuse.
#include <cstddef>
#include <string>
#include <string_view>

namespace zn::fx {

constexpr size_t kMaxNameBytes = 1023;

// Names in announcements and listings travel cut to their first 1023 bytes.
inline std::string_view wire_name(std::string_view name) {
    return name.substr(0, name.size() < kMaxNameBytes ? name.size() : kMaxNameBytes);
}

// What the listing reader accepts: 1..1023 bytes, no leading '/', no empty, "." or ".."
// component (so no trailing '/' either), no byte below 32 and no backslash.
bool listable_name(std::string_view name);

// A thing name as the receiver shows it: every control byte, '/' and backslash becomes '_', and
// an empty name, "." and ".." become "_". NUL counts as a control byte here, so that a name
// cannot hide "..", "." or nothing behind one.
void sanitize_received(std::string& name);

// left + '/' + right, without a separator when left is empty or already ends with '/'.
std::string join(std::string_view left, std::string_view right);

}  // namespace zn::fx
