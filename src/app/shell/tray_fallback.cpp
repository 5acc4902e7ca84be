// Close to tray, and its fallback without a tray host.
#include "app/shell/tray_fallback.h"

namespace shell {

// Keeps a window reachable when no tray host is there, by minimizing it instead of hiding it. The
// constructor chains onto the tray's host-change handler, and a host that goes away brings a
// hidden window back minimized. The delayed check of started_hidden holds its own reference to
// alive_, so it can tell whether this object still exists.
TrayFallback::TrayFallback(Shell& shell, Tray& tray, platform::Executor& executor,
                           std::string label)
    : shell_(shell), tray_(tray), executor_(executor), label_(std::move(label)) {
    tray_.on_host_changed = [this, before = std::move(tray_.on_host_changed)](bool present) {
        if (before) before(present);
        host_changed(present);
    };
}

TrayFallback::~TrayFallback() {
    *alive_ = false;
}

void TrayFallback::hide_to_tray() {
    auto* w = shell_.window(label_);
    if (!w) return;
    if (tray_.host_present()) {
        w->hide();
    } else {
        w->minimize();
    }
}

void TrayFallback::started_hidden() {
    executor_.post_main_after(kHiddenStartWaitUs, [this, alive = alive_] {
        if (*alive && !tray_.host_present()) show_minimized();
    });
}

void TrayFallback::host_changed(bool present) {
    if (present) return;
    if (auto* w = shell_.window(label_); w && !w->is_visible()) show_minimized();
}

void TrayFallback::show_minimized() {
    auto* w = shell_.window(label_);
    // A window already open on screen is left alone.
    if (!w || (w->is_visible() && !w->is_minimized())) return;
    w->show_without_focus();
    w->minimize();
}

}  // namespace shell
