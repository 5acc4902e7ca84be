#pragma once
// The device grant hook of `halvane-binding run`: access_facts.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/native/result.h"
#include "engine/native/services.h"

namespace tool {

// The reply of a grants hook; none for another command's name.
std::optional<engine::Result<nlohmann::json>> grants_command(engine::Binding& binding,
                                                             const std::string& name,
                                                             const nlohmann::json& args);

}  // namespace tool
