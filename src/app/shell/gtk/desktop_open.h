#pragma once
// Handing an address to the desktop's default handler (a browser for https), never through a
// shell.
#include <optional>
#include <string>

namespace shell::gtk {

// An error text, or nothing once the handler was started.
std::optional<std::string> open_with_default_handler(const std::string& url);

}  // namespace shell::gtk
