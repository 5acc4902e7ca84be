#pragma once
// Texts quoted inside the English messages that agents read.
#include <cstddef>
#include <string>
#include <string_view>

namespace mcp {

// `text` between double quotes, as a literal an agent can read back: backslash escapes for '"', '\',
// NUL, TAB, CR and LF, "\u{hex}" (lower case, no leading zeros) for every other character that does not
// print (controls, format characters, separators other than the space, unassigned and private-use code
// points, combining marks). Bytes that are not UTF-8 show as U+FFFD. The result is valid UTF-8.
std::string quoted(std::string_view text);

// Unicode scalar values in `text`; a byte that is not part of valid UTF-8 counts as one.
std::size_t char_count(std::string_view text);

}  // namespace mcp
