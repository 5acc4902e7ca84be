#pragma once
// The program's first decision: the agent bridge ("--mcp", "--cli") or the application.
#include <optional>
#include <string>
#include <vector>

namespace mcp::bridge {

// `args` with the program path first. An exit status when they are for the bridge (which has then
// run), nothing when the application is to start.
std::optional<int> main_with(const std::vector<std::string>& args);

}  // namespace mcp::bridge
