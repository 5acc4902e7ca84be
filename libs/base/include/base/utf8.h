#pragma once
// UTF-8 checks for texts that come from outside.
#include <string_view>

namespace base {

// Well-formed UTF-8: no stray continuation bytes, overlong forms, surrogates or code points
// above U+10FFFF.
bool utf8_valid(std::string_view text);

}  // namespace base
