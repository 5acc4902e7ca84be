// The URL opener's desktop side.
#include "app/shell/gtk/desktop_open.h"

#include <gio/gio.h>

namespace shell::gtk {

// Asks GIO to launch the default handler and turns a failure into text, copied before the error
// that owns it is freed.
std::optional<std::string> open_with_default_handler(const std::string& url) {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return std::nullopt;
    std::string text = error ? error->message : "cannot open the address";
    g_clear_error(&error);
    return text;
}

}  // namespace shell::gtk
