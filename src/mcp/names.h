#pragma once
// What the application and the agent bridge must agree on: the program's identity and version,
// and the paths of the agent socket and the run marker. The folder is asked of the system, not of
// the environment, so that an application and a bridge started from different environments (AI
// clients pass almost none) find the same socket.
#include <optional>
#include <string>
#include <string_view>

#include "base/bundle.h"

namespace mcp::names {

inline constexpr std::string_view kBundleId = base::kBundleId;
inline constexpr std::string_view kAppVersion = "1.0.59";
inline constexpr std::string_view kSocketFile = "app.halvane.desktop.mcp";
inline constexpr std::string_view kMarkerFile = "app.halvane.desktop.run";

// The user's private folder (base::runtime_dir).
std::optional<std::string> temp_dir();

// temp_dir joined with the socket's and the marker's file names.
std::optional<std::string> address();
std::optional<std::string> run_marker();

// The application's start: its process id in decimal, no line end, at the default marker path.
// Failures are ignored.
void write_run_marker();

// base::private_dir.
bool private_dir(const std::string& path);

}  // namespace mcp::names
