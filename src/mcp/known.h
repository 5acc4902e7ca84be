#pragma once
// Which well-known AI agent a process is, judged from its executable path and its arguments.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mcp::known {

// One of the constant agent names ("claude-code", "cursor", ...), or nothing. Rules in order: the
// Claude desktop app, macOS bundles, Windows install places, Linux install places, JetBrains
// bundles, command names, then the script a node, bun, deno or python runtime runs.
std::optional<std::string_view> agent_of(std::string_view path,
                                         const std::vector<std::string>& args);

// The command name of a path: its base name (after the last "/" or "\") in lower case, without a
// final ".exe".
std::string command_of(std::string_view path);

}  // namespace mcp::known
