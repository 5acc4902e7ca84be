#pragma once
// UTF-8 checks for texts that come from files and the operating system.
#include <string>
#include <string_view>

namespace mcp {

// True when every byte of `text` belongs to a well-formed UTF-8 sequence.
bool valid_utf8(std::string_view text);
// `text` with every ill-formed byte replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);
// The text's code points; a byte that is not UTF-8 becomes U+FFFD.
std::u32string scalars(std::string_view text);

}  // namespace mcp
