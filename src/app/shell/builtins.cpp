// The built-in window, app, opener and autostart commands.
#include "app/shell/builtins.h"

#include "app/config.h"
#include "app/opener_scope.h"

namespace shell {
namespace {

using Act = std::function<nlohmann::json(Window&)>;

// Registers the handlers behind the "plugin:" commands for windows, the application,
// notifications, the opener, dialogs and autostart. install_builtins adds closures to the bridge,
// which later calls them by name. Each handler answers through the call's resolver, directly or by
// passing it to a service, and returns true so that the bridge does not answer as well. Optional
// services are tested at registration: an unset one leaves its commands unregistered, and the
// bridge then reports them as not found. The window closures hold a reference to the shell, which
// must outlive them.
void window_command(Shell& shell, const std::string& name, Act act) {
    shell.bridge().add_builtin("plugin:window|" + name, [&shell, act](Invocation& call) {
        // Looked up on each call rather than captured, because the window may be gone by the time
        // a command arrives. The label is the caller's own, so a page cannot name another window
        // here.
        auto* w = shell.window(call.label);
        if (!w) {
            call.resolver.reject("window not found");
        } else {
            call.resolver.resolve(act(*w));
        }
        return true;
    });
}

nlohmann::json size_json(Size s) {
    return {{"width", s.width}, {"height", s.height}};
}

void install_window(Shell& shell) {
    // Commands without a result answer null: the comma expressions below run the action first and
    // then return this value.
    const nlohmann::json done = nullptr;
    window_command(shell, "show", [done](Window& w) { return w.show(), done; });
    window_command(shell, "minimize", [done](Window& w) { return w.minimize(), done; });
    window_command(shell, "unminimize", [done](Window& w) { return w.unminimize(), done; });
    window_command(shell, "set_focus", [done](Window& w) { return w.set_focus(), done; });
    window_command(shell, "close", [done](Window& w) { return w.request_close(), done; });
    window_command(shell, "toggle_maximize", [done](Window& w) {
        // The state is read at the time of the call, so the page need not know whether the window
        // is maximized.
        w.is_maximized() ? w.unmaximize() : w.maximize();
        return done;
    });
    window_command(shell, "is_visible", [](Window& w) { return w.is_visible(); });
    window_command(shell, "is_minimized", [](Window& w) { return w.is_minimized(); });
    window_command(shell, "is_maximized", [](Window& w) { return w.is_maximized(); });
    window_command(shell, "is_fullscreen", [](Window& w) { return w.is_fullscreen(); });
    window_command(shell, "is_focused", [](Window& w) { return w.is_focused(); });
    window_command(shell, "inner_size", [](Window& w) { return size_json(w.inner_size()); });
    window_command(shell, "scale_factor", [](Window& w) { return w.scale_factor(); });
    window_command(shell, "outer_position", [](Window& w) {
        const auto p = w.outer_position();
        return nlohmann::json{{"x", p.x}, {"y", p.y}};
    });
}

// The page's full-screen mode: {value: boolean}.
void install_fullscreen(Shell& shell) {
    // Registered apart from window_command because an Act gets only the window, while this command
    // also needs the call's arguments.
    shell.bridge().add_builtin("plugin:window|set_fullscreen", [&shell](Invocation& call) {
        auto* w = shell.window(call.label);
        // A missing value becomes null, which fails the boolean check below instead of counting as
        // false.
        const auto value = call.args.value("value", nlohmann::json());
        if (!w) {
            call.resolver.reject("window not found");
        } else if (!value.is_boolean()) {
            call.resolver.reject("value must be a boolean");
        } else {
            w->set_fullscreen(value.get<bool>());
            call.resolver.resolve(nullptr);
        }
        return true;
    });
}

void app_command(Shell& shell, const std::string& name, std::string value) {
    // The value is captured by copy, so the answer is fixed at registration.
    shell.bridge().add_builtin("plugin:app|" + name, [value](Invocation& call) {
        call.resolver.resolve(value);
        return true;
    });
}

}  // namespace

void install_notifications(Bridge& bridge, const BuiltinServices& services) {
    if (!services.notify) return;
    bridge.add_builtin("plugin:notification|notify", [notify = services.notify](Invocation& call) {
        // A missing or non-string field reads as empty. That rejects the call for the title, while
        // an absent body is simply sent as an empty string.
        const auto text = [&](const char* key) {
            const auto v = call.args.value(key, nlohmann::json());
            return v.is_string() ? v.get<std::string>() : std::string();
        };
        if (text("title").empty()) {
            call.resolver.reject("a notification needs a title");
        } else {
            // The service gets the resolver and gives the answer itself, so nothing is resolved
            // here.
            notify(text("title"), text("body"), call.resolver);
        }
        return true;
    });
    for (const char* name :
         {"plugin:notification|is_permission_granted", "plugin:notification|request_permission"}) {
        // The two commands answer in different types: is_permission_granted gives the boolean
        // true, request_permission the string "granted".
        const bool request = std::string_view(name).ends_with("request_permission");
        bridge.add_builtin(name, [request](Invocation& call) {
            // The desktop asks no permission for notifications.
            call.resolver.resolve(request ? nlohmann::json("granted") : nlohmann::json(true));
            return true;
        });
    }
}

void install_builtins(Shell& shell, BuiltinServices services) {
    install_window(shell);
    install_fullscreen(shell);
    app_command(shell, "version", std::string(config::kVersion));
    app_command(shell, "name", std::string(config::kProductName));
    app_command(shell, "identifier", std::string(config::kIdentifier));
    auto& bridge = shell.bridge();
    if (services.open_url) {
        bridge.add_builtin("plugin:opener|open_url", [open = services.open_url](Invocation& call) {
            const auto url = call.args.value("url", nlohmann::json());
            // The type test must come first, since get<std::string>() throws on any other type.
            // The scope is checked before the service is called, so a refused URL never reaches
            // it.
            if (!url.is_string() || !config::opener_allows(url.get<std::string>())) {
                // A string is shown as it is and anything else as JSON text; a missing url
                // therefore reads as null in the message.
                call.resolver.reject("Not allowed to open url " +
                                     (url.is_string() ? url.get<std::string>() : url.dump()));
            } else if (auto error = open(url.get<std::string>())) {
                call.resolver.reject(*error);
            } else {
                call.resolver.resolve(nullptr);
            }
            return true;
        });
    }
    install_notifications(bridge, services);
    if (services.start_dragging) {
        bridge.add_builtin("plugin:window|start_dragging",
                           [drag = services.start_dragging](Invocation& call) {
                               // The service returns an error text or nothing, so a value in the
                               // optional means failure.
                               if (auto error = drag(call.label)) {
                                   call.resolver.reject(*error);
                               } else {
                                   call.resolver.resolve(nullptr);
                               }
                               return true;
                           });
    }
    if (services.open_dialog) {
        bridge.add_builtin("plugin:dialog|open", [open = services.open_dialog](Invocation& call) {
            // Options may be nested under "options" or given directly as the arguments:
            // {"options": {"multiple": true}} and {"multiple": true} reach the service alike. The
            // answer comes through the resolver, so the handler can return before the user has
            // chosen.
            open(call.label, call.args.value("options", call.args), call.resolver);
            return true;
        });
    }
    // Both functions are required, so pages get either all three autostart commands or none.
    if (services.set_autostart && services.autostart_enabled) {
        // One pass registers enable with on = true, the other disable with on = false; each
        // closure keeps its own copy of the flag.
        for (const bool on : {true, false}) {
            bridge.add_builtin(on ? "plugin:autostart|enable" : "plugin:autostart|disable",
                               [set = services.set_autostart, on](Invocation& call) {
                                   if (auto error = set(on)) {
                                       call.resolver.reject(*error);
                                   } else {
                                       call.resolver.resolve(nullptr);
                                   }
                                   return true;
                               });
        }
        bridge.add_builtin("plugin:autostart|is_enabled",
                           [get = services.autostart_enabled](Invocation& call) {
                               // Asked anew on each call, so a change made in the meantime shows
                               // in the answer.
                               call.resolver.resolve(get());
                               return true;
                           });
    }
}

}  // namespace shell
