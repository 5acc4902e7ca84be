// The host's handling of the viewer's control messages and file offers, the game watch and the
// wallpaper, as the host context calls them. Only the agent's controls are built yet: other
// controls and offers are ignored, the game watch does not run, this computer is a desktop and
// there is no wallpaper.
#include "desk/host_control.h"
#include "desk/zh.h"
#include "host_parts.h"
#include "zh_state.h"

namespace desk {
namespace {

using Act = HostControl::Act;

void agent(zh* h, const std::string& name) {
    ah_outbox out;
    bool changed;
    {
        std::lock_guard hold(h->agent_lock);
        changed = ah_control(&h->agent, name.c_str(), &out) == 1;
    }
    agent_send(h, &out);
    if (changed) agent_changed(h);
}

}  // namespace

void on_control(zh* h, const char* name, const char* value) {
    const HostControl c = host_control(name, value, h->input_off != 0, h->display_index);
    switch (c.act) {
        case Act::agent:
            return agent(h, c.text);
        case Act::field:
            return host_async(h, *h->field_queue, [id = c.text](zh* x) { field_ask(x, id); });
        case Act::inspect:
            return host_async(h, *h->field_queue, [v = c.text](zh* x) { inspect_ask(x, v); });
        case Act::layout:
            return select_layout(h, c.text);
        case Act::layout_set:
            return layout_ask(h, c.text, c.id);
        default:
            return;
    }
}
void on_fx_offer(zh*, const zn_fx_offer_info*) {}
void game_watch_on(zh*, int) {}
const char* device_kind() {
    return "desktop";
}
void wallpaper_refresh_start() {}
void note_drag_pasteboard(zh*) {}

}  // namespace desk

extern "C" size_t zh_own_wallpaper(uint8_t*, size_t) {
    return 0;
}
