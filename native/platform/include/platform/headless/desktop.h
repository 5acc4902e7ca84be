/*
 * Answers each desktop query from a plain field that the test assigns beforehand, so a change
 * shows on the next call.
 */
#pragma once
// Desktop facts a test sets.
#include "platform/desktop.h"

namespace platform::headless {

class HeadlessDesktopFacts final : public DesktopFacts {
  public:
    KeyFacts keys() const override { return keys_; }
    void set_keys(KeyFacts k) { keys_ = k; }
    std::optional<FrontWindow> front_window() const override { return front; }
    bool pointer_hidden() const override { return hidden; }
    bool laptop() const override { return battery; }
    std::optional<WallpaperFile> wallpaper() const override { return picture; }
    std::optional<std::string> desktop_folder() const override { return desktop; }

    // Left unset, this reports no front window, the same answer the base class gives by default.
    std::optional<FrontWindow> front;
    bool hidden = false;
    bool battery = false;
    std::optional<WallpaperFile> picture;
    std::optional<std::string> desktop;

  private:
    // Starts as Linux with X11 key codes until set_keys() replaces it.
    KeyFacts keys_{kOsLinux, KeyCodeSet::kX11};
};

}  // namespace platform::headless
