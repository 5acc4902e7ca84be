// The endpoint's status and session reports on the viewer: a session's start asks the host for
// what the viewer needs, its end lets go of everything held.
#include <cstring>

#include "zv_context.h"
#include "zv_view.h"

namespace desk {

void zv_on_status(void* user, uint32_t code, const char* text) {
    auto* v = static_cast<zv*>(user);
    if (v->config.status_cb != nullptr) v->config.status_cb(v->config.user, code, text);
}

void zv_on_session(void* user, int up) {
    auto* v = static_cast<zv*>(user);
    zn_ep* ep = v->ep.load();
    v->session_up = up != 0 ? 1 : 0;
    v->input_allowed = 0;
    v->pads_active = 0;
    const uint64_t key = up != 0 && ep != nullptr ? zn_ep_video_epoch(ep) : 0;
    v->pad_key = key;
    {
        std::lock_guard lock(v->pad_mu);
        pad_reset(v, key);
    }
    const uint64_t generation = ++v->generation;
    zv_post_view(v, [v, generation](ZVView& view) {
        // A pointer image of an earlier session is never shown again.
        if (v->generation.load() == generation) view.set_remote_cursor(nullptr);
        zv_pad_update(v);
    });
    {
        std::lock_guard lock(v->agent_mu);
        std::memset(v->clip_set, 0, sizeof v->clip_set);
        v->clip_set_fresh = false;
    }
    v->fx_live = -1;
    if (up != 0) {
        zn_ep_send_control(ep, "perms?", "1");
        zn_ep_send_control(ep, "wallpaper?", "1");
        zn_ep_send_control(ep, "crisp", "1");
        clip_start(v->clip, ep);
        zv_post_view(v, [](ZVView& view) { send_layout(view); });
    } else {
        clip_stop(v->clip);
        v->mouse_held = 0;
        zv_post_view(v, [](ZVView& view) {
            release_all(view);
            let_go(view);
        });
    }
    if (v->config.session_cb != nullptr) v->config.session_cb(v->config.user, up);
}

bool zv_owns_view(const zv* v, const ZVView& view) {
    return view.session() == v;
}

void zv_post_view(zv* v, std::function<void(ZVView&)> job) {
    v->platform.executor->post_main([v, view = v->view, job = std::move(job)] {
        if (view && zv_owns_view(v, *view)) job(*view);
    });
}

}  // namespace desk
