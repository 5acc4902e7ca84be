#pragma once
// The place of the tray icon, which exists only from the page's first texts on: until then it
// shows nothing and no tray host, so the close and hidden-start rules can hold it from the start.
#include <memory>

#include "app/shell/tray.h"

namespace app {

class TraySlot final : public shell::Tray {
  public:
    bool made() const { return tray_ != nullptr; }
    // Takes the icon (once); its clicks and host changes come through this slot's handlers.
    void make(std::unique_ptr<shell::Tray> tray);

    void set_title(const std::string& title) override;
    void set_items(const std::vector<shell::TrayItem>& items) override;
    bool host_present() const override { return tray_ && tray_->host_present(); }

  private:
    std::unique_ptr<shell::Tray> tray_;
};

}  // namespace app
