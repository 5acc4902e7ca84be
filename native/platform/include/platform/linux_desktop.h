#pragma once
// The parts of the Linux desktop facts that tests reach alone (halvane_platform_linux).
#include <optional>
#include <string>

#include "platform/desktop.h"

namespace platform {

// A battery of the computer's own among the power supplies under `root` (/sys/class/power_supply):
// a supply whose "type" is "Battery" and whose "scope" is missing or "System" (a mouse's or a
// headset's battery says "Device").
bool own_battery(const std::string& root);

// The desktop picture GNOME's settings name (org.gnome.desktop.background: "picture-uri-dark"
// under a dark colour scheme, else "picture-uri"), when it is a local file that is there. Nothing
// when the settings' schema is not installed.
std::optional<WallpaperFile> gnome_wallpaper();

// The user's Desktop folder (XDG user dirs), else {home}/Desktop.
std::optional<std::string> xdg_desktop_folder();

}  // namespace platform
