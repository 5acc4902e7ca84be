#pragma once
// Keeps the main window reachable while no tray host shows the icon: hiding it then would leave
// an invisible process that still takes connections.
#include <memory>
#include <string>

#include "app/shell/shell.h"
#include "app/shell/tray.h"
#include "platform/executor.h"

namespace shell {

class TrayFallback {
  public:
    static constexpr uint64_t kHiddenStartWaitUs = 10'000'000;

    // Takes over `tray.on_host_changed` (calling the one set before). All three must outlive it.
    TrayFallback(Shell& shell, Tray& tray, platform::Executor& executor,
                 std::string label = "main");
    ~TrayFallback();

    // Close to tray: hides the window while a tray host shows the icon, else minimizes it.
    void hide_to_tray();
    // After a "--hidden" start: when no tray host has shown the icon within ten seconds, the
    // window is shown minimized.
    void started_hidden();

  private:
    void host_changed(bool present);
    void show_minimized();

    Shell& shell_;
    Tray& tray_;
    platform::Executor& executor_;
    std::string label_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace shell
