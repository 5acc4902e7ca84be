#pragma once
// UTF-16 code units, the unit in which hosts count positions in a text field.
#include <cstddef>
#include <string>
#include <string_view>

namespace mcp {

// The code units of UTF-8 `text`, a character beyond U+FFFF as its surrogate pair; an ill-formed
// sequence counts as U+FFFD.
std::u16string to_utf16(std::string_view text);
// to_utf16(text).size() without building it.
std::size_t utf16_length(std::string_view text);
// UTF-8 of `units`; a surrogate without its partner becomes U+FFFD.
std::string from_utf16(std::u16string_view units);

}  // namespace mcp
