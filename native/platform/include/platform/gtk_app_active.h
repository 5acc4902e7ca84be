#pragma once
// Whether this process is the active application on GTK 3 (in halvane_platform_gtk): it is while
// one of its toplevels is the active window. Main thread.
#include <functional>
#include <memory>

namespace platform {

// Calls `changed` on GTK's loop each time that changes; the application counts as active at the
// start. It is checked on an idle callback after a toplevel's focus changes, so that moving from
// one of its windows to another is no change. Watching stops when the handle goes (any thread).
std::shared_ptr<void> watch_gtk_app_active(std::function<void(bool active)> changed);

}  // namespace platform
