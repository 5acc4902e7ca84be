#pragma once
// Start at login: an XDG autostart entry that starts the program with "--hidden".
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// The Exec value of a desktop entry that runs `argv` exactly, whatever its bytes: each argument
// quoted, '"', '`', '$' and '\' escaped, '%' doubled, then written as a desktop-entry string.
std::string desktop_exec_value(const std::vector<std::string>& argv);
// Reads an Exec value back into its arguments, as a desktop launcher does (field codes other
// than "%%" are dropped); nothing for an unterminated quote or a dangling escape.
std::optional<std::vector<std::string>> parse_desktop_exec(std::string_view value);

class Autostart {
  public:
    // `config_home`: $XDG_CONFIG_HOME (or ~/.config); `program`: the executable's absolute path.
    Autostart(std::string config_home, std::string program);

    // The entry's file: {config_home}/autostart/app.halvane.desktop.desktop.
    const std::string& entry_path() const { return entry_; }
    // An error text, or nothing on success.
    std::optional<std::string> enable() const;
    std::optional<std::string> disable() const;
    bool is_enabled() const;

  private:
    std::string config_home_, program_, entry_;
};

}  // namespace shell
