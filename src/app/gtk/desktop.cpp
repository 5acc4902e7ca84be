// The GTK desktop services of the application.
#include "app/gtk/desktop.h"

#include "app/gtk/shortcuts.h"
#include "app/gtk/tray_mark.h"
#include "app/shell/gtk/gtk_window.h"
#include "app/shell/gtk/tray_indicator.h"
#include "engine/native/log.h"

namespace app::gtk {

// Fills a Desktop with callbacks that do their work only when called: making the tray, binding the
// main window's shortcuts and logging. The shell and the application pointer are held by
// reference, so both must outlive the returned Desktop.
Desktop gtk_desktop(shell::gtk::GtkShell& shell, const shell::Folders& folders,
                    Application* const& application) {
    Desktop d;
    // The cache folder is copied, so `folders` need not outlive this call.
    d.make_tray = [cache = folders.cache]() -> std::unique_ptr<shell::Tray> {
        const auto icon = cache.ok() ? ensure_tray_mark(cache.path) : std::nullopt;
        if (!icon) return nullptr;
        return std::make_unique<shell::gtk::TrayIndicator>("main", *icon);
    };
    d.set_shortcuts = [&shell, &application](const std::vector<Shortcut>& shortcuts) {
        auto* w = dynamic_cast<shell::gtk::GtkShellWindow*>(shell.window("main"));
        // The cast gives null both for a missing main window and for one of another kind; the
        // shortcuts are then dropped.
        if (!w) return;
        set_shortcuts(w->widget(), shortcuts, [&application](const std::string& id) {
            if (application) application->on_shortcut(id);
        });
    };
    d.log = [](std::string_view tag, std::string_view text) { engine::log_as(tag, text); };
    return d;
}

}  // namespace app::gtk
