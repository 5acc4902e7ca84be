// The viewer's calls for the application: controls, settings, statistics and the session's end.
#include <algorithm>
#include <cmath>
#include <string>

#include "base/utf8.h"
#include "zv_context.h"
#include "zv_view.h"

namespace desk {

// Runs on the main thread while the view still belongs to the context (setters that the
// application may call from anywhere).
void on_view(zv* v, std::function<void(ZVView&)> job) {
    if (v->platform.executor->on_main_thread()) {
        if (v->view && zv_owns_view(v, *v->view)) job(*v->view);
        return;
    }
    zv_post_view(v, std::move(job));
}

}  // namespace desk

using namespace desk;

extern "C" {

void zv_control(zv* v, const char* name, const char* value) {
    zn_ep_send_control(v->ep.load(), name, value);
    if (name == nullptr || std::string_view(name) != "agent" || value == nullptr || *value == 0)
        return;
    const std::string shown = base::valid_utf8(value) ? value : "AI";
    zv_post_view(v, [shown](ZVView& view) { agent_named(view, shown.c_str()); });
}

void zv_set_view_only(zv* v, int32_t on) {
    on_view(v, [v, on](ZVView& view) {
        if (on != 0) release_all(view);
        v->view_only = on != 0 ? 1 : 0;
        zv_pad_update(v);
    });
}

void zv_set_clipboard(zv* v, int32_t on) {
    v->clipboard_local = on != 0 ? 1 : 0;
    const int effective = v->clipboard_local.load() != 0 && v->clipboard_host.load() != 0;
    clip_allow(v->clip, effective);
    if (zn_ep* ep = v->ep.load()) zn_fx_allow(ep, effective);
}

void zv_set_game_mouse(zv* v, int32_t on) {
    on_view(v, [v, on](ZVView& view) {
        v->game_mouse = on != 0 ? 1 : 0;
        if (on == 0) let_go(view);
    });
}

void zv_set_smoothing(zv* v, int32_t level) {
    v->smoothing = level < 1 ? 0 : level == 1 ? 4 : 8;
    v->decode_q->post([v] { zv_present(v, true); });
}

void zv_set_scroll(zv* v, double factor) {
    if (!(factor >= 0.1)) factor = 0.1;  // a factor that is not a number counts as the least
    v->scroll_milli = factor > 10 ? 10000 : int32_t(std::lround(1000 * factor));
}

void zv_stats(zv* v, EngineStats* out) {
    zn_ep_get_stats(v->ep.load(), out);
}

zn_ep* zv_ep(zv* v) {
    return v->ep.load();
}

int zv_identity_public(zv* v, uint8_t out[32]) {
    return zn_ep_identity_public(v != nullptr ? v->ep.load() : nullptr, out);
}

int zv_close(zv* v) {
    v->pads_active = 0;
    {
        std::lock_guard lock(v->pad_mu);
        pad_close(v);
    }
    zn_ep_close(v->ep.load());
    return 0;
}

}  // extern "C"
