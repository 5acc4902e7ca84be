#pragma once
// The agent port's operations as `halvane-binding run` commands: agent_SLOT with {"id"} and the
// slot's arguments by name.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/native/result.h"
#include "engine/native/services.h"

namespace tool {

// The reply of an agent command (null for an inner none, "no such session" without the view);
// none for another command's name.
std::optional<engine::Result<nlohmann::json>> agent_command(engine::Binding& binding,
                                                            const std::string& name,
                                                            const nlohmann::json& args);

}  // namespace tool
