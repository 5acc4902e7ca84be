// The tray slot forwarding to its icon.
#include "app/tray_slot.h"

namespace app {

// Passes titles and items down to the icon, dropping them while there is none, and the icon's
// events up to this slot's handlers, which are read at each event and so may be set after make.
void TraySlot::make(std::unique_ptr<shell::Tray> tray) {
    tray_ = std::move(tray);
    tray_->on_click = [this](const std::string& id) {
        if (on_click) on_click(id);
    };
    tray_->on_host_changed = [this](bool present) {
        if (on_host_changed) on_host_changed(present);
    };
}

void TraySlot::set_title(const std::string& title) {
    if (tray_) tray_->set_title(title);
}

void TraySlot::set_items(const std::vector<shell::TrayItem>& items) {
    if (tray_) tray_->set_items(items);
}

}  // namespace app
