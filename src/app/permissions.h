#pragma once
// Who may call what: the framework's built-in commands allowed per window label, and the
// application commands the two small windows, which show names from other computers, may use.
#include <string>
#include <string_view>

namespace config {

// True when the window `label` may call `command`: a built-in ("plugin:GROUP|NAME") by the
// capability table, an application command by the small windows' allow lists ("main" and
// any other label the application does not restrict may call every application command).
bool command_allowed(std::string_view label, std::string_view command);

// Whether the window `label` may emit `event` to the window `target` (empty: every window).
bool emit_allowed(std::string_view label, std::string_view event, std::string_view target);

// The refusal text for a command a window may not call.
std::string not_allowed_text(std::string_view command, std::string_view label);

}  // namespace config
