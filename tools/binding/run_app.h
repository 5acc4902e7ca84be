#pragma once
// What `halvane-binding run` adds around the application's own parts: its output lines and the
// tool's own commands for what no table row serves yet.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/native/result.h"
#include "engine/native/services.h"

namespace tool {

// Prints one JSON line on standard output; any thread.
void print_line(const nlohmann::json& line);

// The tool's own command: shell_focus, access_facts, agent_SLOT, tool_incoming_presented and
// tool_incoming_present. They may wait on the engine, so never on the main thread. None for
// another name.
std::optional<engine::Result<nlohmann::json>> tool_command(engine::Binding& binding,
                                                           const std::string& name,
                                                           nlohmann::json& args);

}  // namespace tool
