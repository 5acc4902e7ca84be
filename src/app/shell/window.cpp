// Checks on window options, and the settings of a floating window.
#include "app/shell/window.h"

#include <algorithm>
#include <cctype>

namespace shell {

// Checks names for page globals ("_a1" passes, "1a" and "a-b" fail) and fills in the options of a
// floating window, without applying that check to its global.
bool valid_global_name(const std::string& name) {
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
    });
}

// Options not set here keep their defaults, such as the page "/index.html".
WindowOptions floating_window(std::string label, InitGlobal global, Size size) {
    WindowOptions o;
    o.label = std::move(label);
    o.init_global = std::move(global);
    o.size = size;
    o.visible = false;
    o.resizable = false;
    o.decorations = false;
    o.shadow = false;
    o.transparent = true;
    o.always_on_top = true;
    o.all_workspaces = true;
    o.excluded_from_capture = true;
    o.focused = false;
    o.file_drop = false;
    return o;
}

}  // namespace shell
