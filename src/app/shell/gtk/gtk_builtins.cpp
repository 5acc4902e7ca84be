// The desktop services behind the built-in commands.
#include "app/shell/gtk/gtk_builtins.h"

#include "app/shell/gtk/desktop_open.h"
#include "app/shell/gtk/file_dialog.h"
#include "app/shell/gtk/gtk_window.h"

namespace shell::gtk {

// Fills the table of callbacks behind the built-in commands. The lambdas capture the shell, the
// notifier and the autostart object by reference, and look windows up by label at each call, so a
// window destroyed since is simply not found. Notifications and the open dialog answer through the
// Resolver they are given, the others by return value.
BuiltinServices desktop_services(GtkShell& shell, Notifier& notifier, const Autostart& autostart) {
    BuiltinServices s;
    s.open_url = open_with_default_handler;
    s.start_dragging = [&shell](const std::string& label) -> std::optional<std::string> {
        auto* w = dynamic_cast<GtkShellWindow*>(shell.window(label));
        if (!w) return std::string("window not found");
        w->start_dragging();
        return std::nullopt;
    };
    s.set_autostart = [&autostart](bool on) {
        return on ? autostart.enable() : autostart.disable();
    };
    s.autostart_enabled = [&autostart] { return autostart.is_enabled(); };
    s.notify = [&notifier](std::string title, std::string body, Resolver r) {
        notifier.notify(std::move(title), std::move(body), [r](std::optional<std::string> error) {
            error ? r.reject(*error) : r.resolve(nullptr);
        });
    };
    s.open_dialog = [&shell](const std::string& label, const nlohmann::json& o, Resolver r) {
        auto* w = dynamic_cast<GtkShellWindow*>(shell.window(label));
        OpenDialog options;
        // `value` throws on JSON that is not an object, hence the check. A field of the wrong type
        // counts as its default: a title of 5 gives "", and the text "true" does not switch
        // `multiple` on.
        if (o.is_object()) {
            options.title =
                o.value("title", nlohmann::json("")).is_string() ? o.value("title", "") : "";
            options.directory = o.value("directory", nlohmann::json(false)) == true;
            options.multiple = o.value("multiple", nlohmann::json(false)) == true;
        }
        const bool multiple = options.multiple;
        open_dialog(w ? GTK_WINDOW(w->widget()) : nullptr, options,
                    [r, multiple](std::vector<std::string> paths) {
                        // Cancelling resolves to null. One chosen path resolves to a string, or to
                        // an array of one when `multiple` was asked.
                        if (paths.empty()) return r.resolve(nullptr);
                        r.resolve(multiple ? nlohmann::json(paths) : nlohmann::json(paths[0]));
                    });
    };
    return s;
}

}  // namespace shell::gtk
