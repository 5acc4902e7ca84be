// The messages the host sends on its own: the permission controls and the identity controls.
#include <cstdio>

#include "host_parts.h"
#include "zh_state.h"

namespace desk {
namespace {

const char* input_value(zh* h) {
    if (h->input_off) return "off";
    if (h->input_dry_run) return "on";
    return h->platform.input && h->platform.input->can_control() ? "on" : "blocked";
}

// Sends through `send`, which is the plain or the session-bound form.
template <typename Send>
void identity(zh* h, Send send) {
    if (h->version[0] != '\0') send("version", h->version);
    send("os", "linux");
    send("device", device_kind());
    const int count = h->display_count;
    if (count > 0) {
        char value[48];
        std::snprintf(value, sizeof value, "%d %d 0", count, int(h->display_index));
        send("displays", value);
    }
    send("mouse", h->pointer_held ? "held" : "free");
    send("pad", "none");
}

}  // namespace

void send_perms(zh* h) {
    zn_ep_send_control(h->ep, "input", input_value(h));
    zn_ep_send_control(h->ep, "clipboard", h->clipboard_off ? "off" : "on");
    if (h->fx_live) zn_ep_send_control(h->ep, "fx-live", "1");
}

void send_identity(zh* h) {
    identity(h, [h](const char* k, const char* v) { zn_ep_send_control(h->ep, k, v); });
}

void send_identity_in_session(zh* h, uint64_t session) {
    identity(h, [h, session](const char* k, const char* v) {
        zn_ep_send_control_in_session(h->ep, session, k, v);
    });
}

}  // namespace desk
