#pragma once
// The name tag of the agent's pointer: well-known agents by their product name, others by their
// own name made readable. Plain prefix and word checks, linear in the name's length.
#include <string>
#include <string_view>

namespace desk {

std::string agent_label(std::string_view name);

}  // namespace desk
