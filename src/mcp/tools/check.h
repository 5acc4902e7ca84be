#pragma once
// The limits an act call must meet before anything is sent to the remote computer.
#include <optional>
#include <string>

#include "mcp/tools/args.h"

namespace mcp::tools {

// Nothing when the call is within its limits; else the text of the first limit broken: the action count
// ("1 to 50 actions in one call, not 0"), or "action {n} ({name}): {rule}" for the first action, counted
// from 1, that breaks one of its rules (checked in a fixed order per kind).
std::optional<std::string> check_act(const ActArgs& args);

}  // namespace mcp::tools
