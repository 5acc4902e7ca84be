#pragma once
// The short text about the application and the system that a problem report may carry.
#include <string>
#include <string_view>

namespace diagnostics {

inline constexpr std::string_view kOsRelease = "/etc/os-release";

// Two lines, each ended by a line feed: "app: Halvane VERSION (IDENTIFIER)" and
// "system: PRETTY_NAME, ARCH", the system's name read from `os_release` (empty when the file or
// the field is missing) and the architecture the program was built for. Never fails.
std::string collect(const std::string& os_release = std::string(kOsRelease));

// The value of PRETTY_NAME in an os-release text: unquoted, with its backslash escapes undone and
// control characters dropped; empty when missing.
std::string pretty_name(std::string_view os_release_text);

}  // namespace diagnostics
