#pragma once
// What the host does with a control message from the viewer: the name is matched in a fixed
// order and the value read into the action's arguments. The host context carries the actions out.
#include <cstdint>
#include <string>

namespace desk {

struct HostControl {
    enum class Act {
        none,        // unknown names, and the names this host ignores
        drag_out,    // "drag-out" "1": the drag-out job
        drag_taken,  // the viewer carries the drag on
        drag_in,     // logged in the file-transfer live test
        agent,       // text: the agent's name
        field,       // text: the request id
        inspect,     // text: the whole value
        clip_ask,
        wallpaper,
        ctrl_alt_del,  // answered "cannot"
        perms,         // permission, then identity controls
        layout,        // text: the viewer's layout
        layout_set,    // text: language, id: request id
        video,         // paused
        display,       // number
    };
    Act act = Act::none;
    std::string text;
    std::string id;
    bool paused = false;
    int32_t number = 0;
};

// The action for (name, value). "layout" acts only while input is allowed; "display" only for a
// number that is not below 0 and not the display shown now ("all" and negative numbers are
// ignored, other texts read as 0).
HostControl host_control(const char* name, const char* value, bool input_off, int32_t display_now);

}  // namespace desk
