#pragma once
// The backslash escapes of the texts a host sends (names, values, titles): \n, \r and \t stand
// for a line feed, carriage return and TAB, and \\ for a backslash.
#include <string>
#include <string_view>

namespace mcp {

// What a backslash before any other character, or at the very end, stands for: the element
// tree drops it (keeping the character), the field report keeps it as sent.
enum class StrayBackslash { dropped, kept };

std::string unescape_host(std::string_view text, StrayBackslash stray);

}  // namespace mcp
