#pragma once
// What the application and the agent bridge must agree on: the program's identity and version,
// and the paths of the agent socket and the run marker. The folder is asked of the system, not of
// the environment, so that an application and a bridge started from different environments (AI
// clients pass almost none) find the same socket.
#include <optional>
#include <string>
#include <string_view>

namespace mcp::names {

inline constexpr std::string_view kBundleId = "app.halvane.desktop";
inline constexpr std::string_view kAppVersion = "1.0.59";
inline constexpr std::string_view kSocketFile = "app.halvane.desktop.mcp";
inline constexpr std::string_view kMarkerFile = "app.halvane.desktop.run";
// Under the user's home, for systems without a per-user runtime folder.
inline constexpr std::string_view kHomeFallback = ".halvane-runtime";

// The user's private folder: /run/user/UID when it is a folder of this user with mode 0700, else
// {home}/.halvane-runtime (made 0700 when missing; refused unless it is then a 0700 folder of this
// user). The home folder comes from the user database. Nothing when neither is usable.
// XDG_RUNTIME_DIR is not followed: it is either that same folder or not to be trusted.
std::optional<std::string> temp_dir();

// temp_dir joined with the socket's and the marker's file names.
std::optional<std::string> address();
std::optional<std::string> run_marker();

// The application's start: its process id in decimal, no line end, at the default marker path.
// Failures are ignored.
void write_run_marker();

// A folder of this user alone: made with mode 0700 (its parents too) when missing; true when it
// then is a real folder (not a link) owned by this user that nobody else may enter.
bool private_dir(const std::string& path);

}  // namespace mcp::names
