#pragma once
// The development tool's commands: each takes the client and the command's "args" object and
// answers the account reply object ({"ok": true, ...} or {"ok": false, "error", ...}).
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "account/client.h"

namespace device_tool {

// Unknown commands answer {"ok": false, "error": "unknown-command"}, arguments that are missing
// or of the wrong type {"ok": false, "error": "bad-request"}. Secret arguments (passwords,
// recovery keys) are overwritten in args once used.
// The device family's commands; none for a name that is not theirs.
std::optional<nlohmann::json> run_device_command(account::Client& client, const std::string& cmd,
                                                 nlohmann::json& args);

// Prints one output line; safe from any thread.
void print_line(const nlohmann::ordered_json& line);
// Whether a watch task was started (it runs until the process ends).
bool watching();

nlohmann::json run_command(account::Client& client, const std::string& cmd, nlohmann::json& args);

}  // namespace device_tool
