#pragma once
// The host's settings file "settings.json": whether requests are taken, the viewers met before,
// the address mode and whether agents may drive a session. Read leniently (defaults, and requests
// off when the file is damaged), written compactly in a fixed member order.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine::host_settings {

inline constexpr std::string_view kFileName = "settings.json";

struct Settings {
    bool accept_requests = true;
    std::vector<std::string> known_viewers;
    std::optional<std::string> address_mode;  // present: set explicitly (any text)
    bool allow_agents = true;
    bool operator==(const Settings&) const = default;
};

enum class Found {
    missing,     // no file: the defaults
    read,        // the file's values
    unreadable,  // the file could not be read: defaults with requests off
    damaged,     // the text is not a settings object: defaults with requests off
};

struct Read {
    Settings settings;
    Found found = Found::missing;
    std::string error;  // unreadable: the I/O error; damaged: what is wrong, never the text's bytes
    std::string text;   // damaged: the bytes read, for the kept-aside copy
};

// The text's settings (found read) or the damaged defaults (found damaged).
Read from_text(std::string_view text);
std::string to_text(const Settings& settings);

// Reads {folder}/settings.json under the settings store lock, logging the unreadable or damaged
// line ("settings damaged ({}): requests off until switched on").
Read read_file(const std::string& folder);
// The same for a settings file at any path.
Read read_path(const std::string& path);

// Whether the host's addresses rotate: "fixed" fixes them, "rotating" rotates them; absent or any
// other text rotates them, except in a build whose application id ends with ".agent".
bool rotating(const Settings& settings, std::string_view app_id);

// The settings as a host started with them writes them back: a set address mode becomes the
// mode the host runs in ("rotating" or "fixed"), whatever text the file held.
Settings as_saved(Settings settings, std::string_view app_id);

}  // namespace engine::host_settings
