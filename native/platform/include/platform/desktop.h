#pragma once
// Facts about this computer that portable logic asks for: its keys, what is in front, whether a
// program hides the pointer, the kind of computer and its desktop picture.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/keys.h"

namespace platform {

// The front application's window.
struct FrontWindow {
    std::string app;           // the application's id; empty: none
    std::string title;         // the window's title
    std::string program;       // the path of its program ("" when unknown)
    bool full_screen = false;  // the window covers exactly one display
    int pid = 0;               // its process; 0 when unknown
    // Every name the application goes by (its id, its window class names, its program's file
    // name), for lists of applications to match against.
    std::vector<std::string> names;
};

// The desktop picture's file.
struct WallpaperFile {
    std::string path;
    // Changes whenever the file does (its modification time and size).
    std::string version;
};

// Any thread; each call asks the desktop afresh.
class DesktopFacts {
  public:
    virtual ~DesktopFacts() = default;
    virtual KeyFacts keys() const = 0;
    virtual std::optional<FrontWindow> front_window() const { return std::nullopt; }
    // True when the pointer is shown without a visible pixel (a game hides it).
    virtual bool pointer_hidden() const { return false; }
    // True on a computer with its own battery.
    virtual bool laptop() const { return false; }
    virtual std::optional<WallpaperFile> wallpaper() const { return std::nullopt; }
};

// This computer's facts (in halvane_platform_linux): Linux, X key codes; the front window and the
// pointer from the X display of $DISPLAY, the battery from /sys, the picture from GSettings.
std::unique_ptr<DesktopFacts> make_desktop_facts();

}  // namespace platform
