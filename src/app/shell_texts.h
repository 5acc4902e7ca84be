#pragma once
// The texts the main page sends in the user's language: the title, the tray's three labels and,
// optionally, the eighteen texts of the application menu.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/shell/tray.h"

namespace app {

inline constexpr const char* kMenuKeys[] = {
    "about", "settings", "services", "hide",  "hideOthers", "showAll", "quit",     "edit", "undo",
    "redo",  "cut",      "copy",     "paste", "selectAll",  "window",  "minimize", "zoom", "close"};

struct ShellTexts {
    std::string title, open, copy, quit;
    // The menu's texts by key; none when "menu" was null or absent.
    std::optional<std::vector<std::pair<std::string, std::string>>> menu;
};

// Reads the command's arguments; the error text, in the dispatcher's form, when a text is
// missing or not a text (keys not in the table are ignored).
std::optional<std::string> read_shell_texts(const nlohmann::json& args, ShellTexts& out);

// The tray's menu: open, copy-address (not in the agent edition), a separator, quit.
std::vector<shell::TrayItem> tray_items(const ShellTexts& texts, bool agent_edition);

}  // namespace app
