#pragma once
// The tray icon: a title, a PNG icon, a menu of items; whether a tray host shows it at all.
#include <functional>
#include <string>
#include <vector>

namespace shell {

// An item of the tray's menu; one with an empty id is a separator.
struct TrayItem {
    std::string id;
    std::string text;
    static TrayItem separator() { return {}; }
    bool is_separator() const { return id.empty(); }
    bool operator==(const TrayItem&) const = default;
};

class Tray {
  public:
    virtual ~Tray() = default;
    // Main thread.
    virtual void set_title(const std::string& title) = 0;
    virtual void set_items(const std::vector<TrayItem>& items) = 0;
    // True while a tray host (a StatusNotifierWatcher) shows the icon. Without one, hiding the
    // last window would leave an invisible process: callers minimize instead.
    virtual bool host_present() const = 0;

    // Set before the first item is shown; called on the main thread.
    std::function<void(const std::string& id)> on_click;
    std::function<void(bool present)> on_host_changed;
};

}  // namespace shell
