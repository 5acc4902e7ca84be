#pragma once
// The development tool's commands: each takes the tool's account state and the command's "args"
// object and answers the account reply object ({"ok": true, ...} or {"ok": false, "error", ...}).
#include <string>

#include <nlohmann/json.hpp>

#include "command_args.h"

namespace device_tool {

// Unknown commands answer {"ok": false, "error": "unknown-command"}, arguments that are missing
// or of the wrong type {"ok": false, "error": "bad-request"}, commands that need the account's
// client while there is none the account state's text ("account storage awaits explicit
// sign-in", ...). Secret arguments (passwords, recovery keys) are overwritten in args once used.
nlohmann::json run_command(Context& context, const std::string& cmd, nlohmann::json& args);

// Prints one output line; safe from any thread.
void print_line(const nlohmann::ordered_json& line);
// Whether a watch task was started (it runs until the process ends).
bool watching();

}  // namespace device_tool
