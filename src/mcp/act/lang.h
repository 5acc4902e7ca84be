#pragma once
// Language codes as agents write them for a keyboard layout ("en", "ru", "pt_BR", "en-US").
#include <optional>
#include <string>
#include <string_view>

namespace mcp::act {

// The code of `text`: the part before its first blank, '-' or '_', with ASCII capitals lowered, when
// that is 2 or 3 letters a to z; nullopt otherwise ("English", "", "e", "-en", non-ASCII letters).
std::optional<std::string> lang_of(std::string_view text);

}  // namespace mcp::act
