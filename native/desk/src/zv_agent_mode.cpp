// Agent mode and the agent's input: the agent word, the clipboard held back from this computer
// while an agent drives, and input sent straight to the host.
#include "desk/zv_agent.h"
#include "zv_context.h"
#include "zv_links.h"
#include "zv_overlay.h"
#include "zv_view.h"

namespace {

constexpr uint32_t kButton = 1;

// Each period of agent mode gets its own odd value: on sets bit 0, off moves to the next even.
uint64_t next_agent_word(uint64_t word, bool on) {
    return on ? word | 1 : word + (word & 1);
}

}  // namespace

using namespace desk;

extern "C" {

void zv_set_agent(zv* v, int32_t on, int32_t fresh) {
    uint64_t word = v->agent_word.load();
    while (!v->agent_word.compare_exchange_weak(word, next_agent_word(word, on != 0))) {
    }
    {
        std::lock_guard lock(v->agent_mu);
        v->agent_fresh = on != 0 && fresh != 0;
    }
    clip_hold(v->clip, on != 0 ? 1 : 0);
    if (on == 0) {
        std::lock_guard lock(v->agent_mu);
        AgentClip& r = v->agent_clip;
        r.text.clear();
        r.text.shrink_to_fit();
        r.offer = 0;
        r.fresh = false;
        r.kind = 0;
        ++r.changes;
    }
    zv_post_view(v, [on, fresh](ZVView& view) { agent_on(view, on != 0, fresh != 0); });
}

int32_t zv_agent_input(zv* v, const InputEvent* event) {
    if (event == nullptr) return 0;
    if (v->view_only.load() != 0) return -1;
    zn_ep* ep = v->ep.load();
    if (ep == nullptr || v->session_up.load() == 0 || zn_ep_input_room(ep) <= 0) return 0;
    zn_ep_send_input(ep, event);
    if (event->type <= 2 && event->x != kNoPosition && event->y != kNoPosition) {
        const int x = int(event->x), y = int(event->y);
        const bool click = event->type == kButton && event->down != 0;
        zv_post_view(v, [x, y, click](ZVView& view) { agent_at(view, x, y, click); });
    }
    return 1;
}

uint32_t zv_input_next(zv* v) {
    return zn_ep_input_next(v->ep.load());
}

uint32_t zv_input_acked(zv* v) {
    return zn_ep_input_acked(v->ep.load());
}

void zv_resend_layout(zv* v) {
    zv_post_view(v, [](ZVView& view) { send_layout(view); });
}

}  // extern "C"
