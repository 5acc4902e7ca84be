#pragma once
// The framework's built-in commands that pages call on their own window and on the application:
// the window group, the app group, the URL opener and start at login. Each window's calls pass
// the permission table first (the bridge checks it).
#include <functional>
#include <optional>
#include <string>

#include "app/shell/shell.h"

namespace shell {

struct BuiltinServices {
    // Opens a URL the opener's scope allows with the desktop's default handler; an error text.
    std::function<std::optional<std::string>(const std::string& url)> open_url;
    // Start at login; null: not offered.
    std::function<std::optional<std::string>(bool on)> set_autostart;
    std::function<bool()> autostart_enabled;
    // A system notification {title, body}; answers through the resolver. Null: not offered.
    std::function<void(std::string title, std::string body, Resolver)> notify;
    // The open dialog over window `label` with the page's options {title, directory, multiple};
    // answers the chosen path (a list when multiple), or null when cancelled.
    std::function<void(const std::string& label, const nlohmann::json& options, Resolver)>
        open_dialog;
    // Moves window `label` with the pointer; an error text. Null: not offered.
    std::function<std::optional<std::string>(const std::string& label)> start_dragging;
};

// Registers the built-ins with the shell's bridge. Window commands act on the calling window,
// on the main thread.
void install_builtins(Shell& shell, BuiltinServices services);

}  // namespace shell
