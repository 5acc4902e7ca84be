#pragma once
// The two commands that show a file selected in the file manager: the engine log, and a file the
// viewer saved into Downloads.
#include <optional>
#include <string>
#include <string_view>

#include "app/shell/app_handle.h"

namespace engine {

inline constexpr std::string_view kNotASavedFile = "not a saved file";

// engine_reveal_log: {log folder}/engine.log. None on success, else the error text.
std::optional<std::string> engine_reveal_log(shell::AppHandle& app);

// engine_reveal_saved: only a path inside the Downloads folder (whole components) with no ".."
// component is shown; any other answers "not a saved file". None on success, else the error text.
std::optional<std::string> engine_reveal_saved(shell::AppHandle& app, std::string_view path);

// Whether path lies in folder (or is it), compared component by component, and holds no "..".
bool saved_path_ok(std::string_view path, std::string_view folder);

}  // namespace engine
