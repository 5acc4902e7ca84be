// The per-window capability table and the small windows' command allow lists.
#include "app/permissions.h"

#include <algorithm>
#include <array>
#include <vector>

namespace config {
namespace {

using Names = std::vector<std::string_view>;

// Answers which commands and events a window may use, going by its label. Commands that start with
// "plugin:" are split into a group and a name and looked up in the shared table, then for the main
// window in its own table too. Application commands are checked against a short list for each of
// the two small windows. The tables are constant and hold views of string literals, so lookups
// share no changing state.
struct Group {
    std::string_view name;
    Names commands;
};

// Built-ins every window may call.
const std::array<Group, 9> kShared = {{
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
      "supports_multiple_windows", "framework_version", "version"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"}},
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
      "resolve_directory"}},
    {"resources", {"close"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
      "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
      "set_title", "set_tooltip", "set_visible"}},
    {"webview",
     {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {"activity_name",
      "available_monitors",
      "current_monitor",
      "cursor_position",
      "get_all_windows",
      "inner_position",
      "inner_size",
      "internal_toggle_maximize",
      "is_always_on_top",
      "is_closable",
      "is_decorated",
      "is_enabled",
      "is_focused",
      "is_fullscreen",
      "is_maximizable",
      "is_maximized",
      "is_minimizable",
      "is_minimized",
      "is_resizable",
      "is_visible",
      "monitor_from_point",
      "outer_position",
      "outer_size",
      "primary_monitor",
      "scale_factor",
      "scene_identifier",
      "start_dragging",
      "theme",
      "title"}},
}};

// Built-ins only the main window may call.
const std::array<Group, 5> kMainOnly = {{
    {"autostart", {"disable", "enable", "is_enabled"}},
    {"dialog", {"open"}},
    {"notification",
     {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
      "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
      "register_action_types", "register_listener", "remove_active", "request_permission", "show"}},
    {"opener", {"open_url"}},
    {"window",
     {"close", "minimize", "set_focus", "set_fullscreen", "set_theme", "show", "toggle_maximize",
      "unminimize"}},
}};

// Covers only the application's own commands. What this window may call of the built-ins comes
// from kShared, so a "plugin:" name added here would have no effect.
const Names kPillCommands = {"assistance_indicator", "pill_resize", "pill_input_region",
                             "debug_log"};
const Names kIncomingCommands = {
    "incoming_window_ready", "incoming_window_present", "incoming_resize", "incoming_input_region",
    "engine_answer",         "debug_log"};

bool listed(const Names& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Matches the group and the name as a pair, because names repeat between groups: "is_enabled" is
// open to each known window under "menu" and "window", but under "autostart" only to the main one.
template <size_t N>
bool in_groups(const std::array<Group, N>& groups, std::string_view group, std::string_view name) {
    return std::any_of(groups.begin(), groups.end(),
                       [&](const Group& g) { return g.name == group && listed(g.commands, name); });
}

bool builtin_allowed(std::string_view label, std::string_view command) {
    // Only the three windows the application makes have a capability.
    if (label != "main" && label != "pill" && label != "incoming") return false;
    // Relies on the caller having checked the prefix, since removing more characters than the view
    // holds is undefined. "plugin:window|close" becomes "window|close", which splits into group
    // "window" and name "close".
    command.remove_prefix(std::string_view("plugin:").size());
    const auto bar = command.find('|');
    // A built-in name without a bar has no group to look up, so it is refused for every window.
    if (bar == std::string_view::npos) return false;
    const auto group = command.substr(0, bar), name = command.substr(bar + 1);
    if (in_groups(kShared, group, name)) return true;
    // Continuing the example, "close" is not in the shared "window" group, so the main window gets
    // it from here and the pill is refused.
    return label == "main" && in_groups(kMainOnly, group, name);
}

}  // namespace

bool command_allowed(std::string_view label, std::string_view command) {
    // The prefix is tested before the label, so built-ins go through the tables for the main
    // window as well. The small windows' lists apply only to names without it.
    if (command.starts_with("plugin:")) return builtin_allowed(label, command);
    if (label == "pill") return listed(kPillCommands, command);
    if (label == "incoming") return listed(kIncomingCommands, command);
    return true;
}

// Narrower than the command tables: kShared lists "emit" and "emit_to" for the known windows, yet
// by this check the request window may send no event and the pill just one, to the main window
// only.
bool emit_allowed(std::string_view label, std::string_view event, std::string_view target) {
    if (label == "incoming") return false;
    if (label == "pill") return event == "pill://end" && target == "main";
    return true;
}

std::string not_allowed_text(std::string_view command, std::string_view label) {
    return "Command " + std::string(command) + " not allowed in window " + std::string(label);
}

}  // namespace config
