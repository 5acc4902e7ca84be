// The viewer's side of the game controller: when this viewer may use it, its states to the host,
// the pad id the host addresses rumble to, and the host's rumble played on the controller.
#include <string>
#include <string_view>

#include "ac_hub.h"
#include "zv_context.h"
#include "zv_view.h"

namespace desk {
namespace {

// Connects the controller hub's callbacks, the host's controls and the state of the view. A hub
// callback records its news and then runs flush(), which announces the pad key, sets the gate,
// plans and plays rumble, and sends what is left to announce. zv_pad_update() decides whether the
// pad may run and passes flush() to ac_perform(). The pad block is shared under pad_mu, which
// these paths release before they call the hub or the endpoint.
constexpr uint64_t kLocalInputEveryUs = 100000;

uint64_t now_ms(const zv* v) {
    // Rounds up: 1500 us becomes 2 ms.
    return (zv_now_us(v) + 999) / 1000;
}

void flush(zv* v);

void on_owned(void* user, int owned) {
    auto* v = static_cast<zv*>(user);
    v->pad_owned = owned;
    flush(v);
}

void on_connected(void* user, uint64_t device, int can_rumble) {
    auto* v = static_cast<zv*>(user);
    v->connected_device = device;
    {
        std::lock_guard lock(v->pad_mu);
        PadBlock& b = v->pads;
        // Another device starts from an empty raw state; the same one reported again keeps its
        // last.
        if (device != b.device) b.raw = PadState{};
        b.device = device;
        b.device_rumble = can_rumble;
        rr_controller(b.pad, device, can_rumble != 0, now_ms(v));
        rr_controller(b.input, device, can_rumble != 0, now_ms(v));
    }
    flush(v);
}

void take_state(zv* v, uint64_t device, const PadState& s, bool snapshot) {
    std::lock_guard lock(v->pad_mu);
    PadBlock& b = v->pads;
    // A state from a device other than the recorded one is dropped.
    if (device != b.device) return;
    if (snapshot) {
        // A snapshot becomes the baseline of both routers and does not go through rr_input() as
        // input.
        for (PadRouter* r : {&b.pad, &b.input}) r->current = r->reference = r->rest = s;
    } else if (b.gate != 0 && b.session != 0 && b.input_allowed != 0) {
        rr_input(b.pad, device, s, now_ms(v));
        rr_input(b.input, device, s, now_ms(v));
    } else {
        b.input.current = b.input.reference = b.input.rest = s;
    }
    b.raw = s;
}

void on_state(void* user, uint64_t device, const PadState* state, int snapshot) {
    auto* v = static_cast<zv*>(user);
    take_state(v, device, *state, snapshot != 0);
    // Read once, so the posted check below can tell whether the key has changed by the time it
    // runs.
    const uint64_t key = v->pad_key;
    zn_ep* ep = v->ep;
    if (v->pads_active && v->input_allowed && v->pad_owned && key != 0 && ep != nullptr)
        zn_ep_send_pad_in_session(ep, key, state);
    // Snapshots and idle states do not count as the person's activity.
    if (snapshot == 0 && !pad_idle(*state)) {
        zv_post_view(v, [v, key](ZVView&) {
            if (v->pad_key == key && v->pads_active) local_input(v);
        });
    }
    flush(v);
}

void announce_key(zv* v, zn_ep* ep) {
    const bool on = v->pads_active && v->pad_owned && v->input_allowed && v->connected_device;
    // Key 0 means off, so losing any one of the conditions withdraws the pad.
    const uint64_t key = on ? v->pad_key.load() : 0;
    const uint64_t old = v->announced_key;
    if (key == old) return;
    if (old != 0 && ep != nullptr) {
        // The neutral state goes before "pad-off", so no pressed button is the last thing sent
        // under the old key. A change from key 7 to 9 sends the neutral state and "pad-off" under
        // 7, then "pad-on" under 9.
        const PadState zero{};
        zn_ep_send_pad_in_session(ep, old, &zero);
        zn_ep_send_control_in_session(ep, old, "pad-off", "1");
    }
    v->announced_key = key;
    if (key != 0 && ep != nullptr) zn_ep_send_control_in_session(ep, key, "pad-on", "1");
}

void run_rumble(zv* v, const RumbleCommand& c, uint64_t now) {
    const int result = ac_rumble(v->pad_client, c.target, c.large, c.small, c.ms);
    // The outcome of a stop, or of a command for a device no longer connected, changes nothing in
    // the block.
    if ((c.large == 0 && c.small == 0) || c.target != v->connected_device) return;
    std::lock_guard lock(v->pad_mu);
    PadBlock& b = v->pads;
    if (result == -1) {
        // It refuses to rumble: route nothing more to it until it connects again.
        if (c.target != b.device) b.raw = PadState{};
        b.device = c.target;
        b.device_rumble = 0;
        rr_controller(b.pad, c.target, false, now);
        // Zero strengths make plan_rumble() see nothing applied, so a rumble still wanted is
        // ordered again.
        rr_controller(b.input, c.target, false, now);
    } else if (result == 0 && b.applied.target == c.target) {
        b.applied.large = b.applied.small = 0;  // tried again at the next flush
    }
}

// Hub queue.
void flush(zv* v) {
    const uint64_t now = now_ms(v);
    zn_ep* ep = v->ep;
    // Must precede rc_gate(), which opens on the announced key.
    announce_key(v, ep);
    std::vector<RumbleCommand> commands;
    {
        std::lock_guard lock(v->pad_mu);
        rc_gate(v->pads, v->announced_key != 0, now);
        // Planned under the lock but run after it, because run_rumble() takes pad_mu itself.
        commands = plan_rumble(v->pads, now);
    }
    for (const RumbleCommand& c : commands)
        if (c.target != 0) run_rumble(v, c, now);
    // Two rounds cover the most that can be due: "rumble-off" for a retired id, then "rumble-on"
    // for the current one.
    for (int i = 0; i < 2; ++i) {
        PadAnnouncement a;
        {
            std::lock_guard lock(v->pad_mu);
            a = next_announcement(v->pads, now);
        }
        if (a.name == nullptr) break;
        if (ep != nullptr)
            zn_ep_send_control_in_session(ep, a.session, a.name, std::to_string(a.pad).c_str());
    }
}

// The activity rule.
bool pads_may_run(zv* v) {
    const auto& view = v->view;
    // Checked first, since the widget below is reached through the view.
    if (!view || !zv_owns_view(v, *view) || !v->session_up) return false;
    auto& w = view->widget();
    return w.window() != nullptr && w.visible() && w.window_active() && !view_globals().dim &&
           !v->view_only && v->input_allowed;
}

}  // namespace

AcClient* ac_new(zv* v) {
    auto hub = ac_process_hub(*v->platform.executor, v->platform.controllers,
                              v->platform.watch_app_active);
    // The callbacks cast this pointer back to zv, so v must outlive the client.
    return ac_new(hub, AcCallbacks{on_owned, on_connected, on_state}, v);
}

void ac_free(AcClient* client) {
    if (client != nullptr) client->hub->free(client);
}

void pad_reset(zv* v, uint64_t session) {
    PadBlock& b = v->pads;
    // A repeated call for the same session keeps the pad id and the rumble state. Neither this
    // function nor pad_close() locks: the caller holds pad_mu.
    if (session == b.session) return;
    b.gate = 0;
    // A new session starts without permission in the block until the host sends "input" with "on".
    b.input_allowed = 0;
    b.host_rumble = 0;
    b.session = session;
    pad_block_reset(b);
}

void pad_close(zv* v) {
    v->pads.gate = 0;
    pad_block_reset(v->pads);
}

void pad_control(zv* v, const char* name, const char* value) {
    const std::string_view n(name);
    if (n == "rumble-cap") {
        std::lock_guard lock(v->pad_mu);
        take_rumble_cap(v->pads, std::string_view(value) == "1");
    } else if (n == "rumble") {
        RumbleOrder order;
        // A malformed order is dropped whole, before the block is touched.
        if (!parse_rumble_order(value, order)) return;
        std::lock_guard lock(v->pad_mu);
        take_rumble_order(v->pads, order, now_ms(v));
    } else if (n == "input") {
        const bool on = std::string_view(value) == "on";
        v->input_allowed = on ? 1 : 0;
        // Off takes effect here at once. On leaves pads_active as it is, because zv_pad_update()
        // has further conditions to check.
        if (!on) v->pads_active = 0;
        std::lock_guard lock(v->pad_mu);
        v->pads.input_allowed = on ? 1 : 0;
        if (!on) pad_block_reset(v->pads);
    }
}

void pad_keyboard_mouse(zv* v, uint64_t session) {
    std::lock_guard lock(v->pad_mu);
    PadBlock& b = v->pads;
    // Input from another session, or while the gate is shut, leaves the rumble targets alone.
    if (b.gate != 0 && b.session != 0 && b.session == session && b.input_allowed != 0)
        pad_drop_targets(b, now_ms(v));
}

void local_input(zv* v) {
    const uint64_t word = v->agent_word.load();
    // Nothing is reported unless bit 0 of the word is set and a callback exists.
    if ((word & 1) == 0 || v->config.event_cb == nullptr) return;
    // For an unchanged word, input 40 ms after the last report is dropped and input 100 ms after
    // it is reported.
    const uint64_t now = zv_now_us(v);
    // A new agent turn hears of the person at once.
    if (word == v->last_local_input_word && v->last_local_input_us != 0 &&
        now - v->last_local_input_us < kLocalInputEveryUs)
        return;
    v->last_local_input_us = now;
    v->last_local_input_word = word;
    v->config.event_cb(v->config.user, "local-input", "1");
}

}  // namespace desk

extern "C" void zv_pad_update(zv* v) {
    using namespace desk;
    if (v == nullptr || v->pad_client == nullptr) return;
    const bool active = pads_may_run(v);
    // Set before flush() is handed over, because announce_key() reads it.
    v->pads_active = active ? 1 : 0;
    ac_set_active(v->pad_client, active);
    ac_perform(v->pad_client, [v] { flush(v); });
}
