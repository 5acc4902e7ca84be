// The host endpoint's callbacks: forwarding to the application, the session's start and end, the
// admission guard and the activation of an answered request.
#include "zh_callbacks.h"

#include "host_capture.h"
#include "host_parts.h"
#include "zh_state.h"

namespace desk {
namespace {

// A depth per thread and not a flag, so that when a nested callback returns, the outer one still
// counts as running.
thread_local int t_callback_depth = 0;

// Marks the calling thread as inside an endpoint callback for the scope.
struct InCallback {
    InCallback() { ++t_callback_depth; }
    ~InCallback() { --t_callback_depth; }
    // A copy would lower the depth a second time when destroyed.
    InCallback(const InCallback&) = delete;
    InCallback& operator=(const InCallback&) = delete;
};

zh* self(void* user) {
    return static_cast<zh*>(user);
}

void session_up(zh* h) {
    // The application's callback may end the session or let another take its place, so the epoch
    // is read before it and compared after it. Zero means there is no session.
    const uint64_t e = zn_ep_video_epoch(h->ep);
    if (h->config.session_cb) h->config.session_cb(h->config.user, 1);
    if (e == 0 || zn_ep_video_epoch(h->ep) != e) return;  // already gone or replaced
    h->owner->set_epoch(e);
    h->video_paused = 0;
    // A new viewer has no earlier picture to build on, so the first frame must be a key frame.
    h->key_frame_wanted = 1;
    h->capture_on = 1;
    h->display_index = 0;
    h->identity_us = 0;
    // The epoch is captured by value, so this work keeps the number of the session it was made
    // for. It is set before capture starts.
    host_main(h, [e](zh* x) {
        x->capture->set_session_epoch(e);
        x->capture->start_with_width(x, x->config.capture_width);
    });
    send_perms(h);
    clip_start(h->clip, h->ep);
    host_async(h, *h->game_queue, [e](zh* x) {
        // If another session has taken over or this one has ended by the time this runs, the game
        // watch must not be started for it.
        if (x->capture->session_epoch() != e) return;
        x->pointer_held = 0;
        game_watch_on(x, 1);
    });
}

void session_down(zh* h) {
    // The epoch goes first, so the owner no longer has a live session while the rest is taken
    // down.
    h->owner->set_epoch(0);
    h->video_paused = 0;
    host_async(h, *h->game_queue, [](zh* x) { game_watch_on(x, 0); });
    h->capture_on = 0;
    host_main(h, [](zh* x) {
        x->capture->set_session_epoch(0);
        x->capture->stop();
    });
    clip_stop(h->clip);
    release_held(h);
    h->agent_pointer_us = 0;
    bool changed;
    {
        // The lock covers only the agent's state change; the notice below goes out after it is
        // released.
        std::lock_guard hold(h->agent_lock);
        changed = ah_control(&h->agent, "", nullptr) != 0;
    }
    if (changed) agent_changed(h);
    // The rights of one session are not the next one's: a session that comes up without an
    // answer (a password, a pair) gets everything allowed, as the application's default.
    h->input_off = 0;
    h->clipboard_off = 0;
    clip_allow(h->clip, 1);
    zn_fx_allow(h->ep, 1);
    // The application hears of the end last, when the rights are already back to their defaults,
    // so what it sets in this callback is not overwritten here.
    if (h->config.session_cb) h->config.session_cb(h->config.user, 0);
}

}  // namespace

bool in_endpoint_callback() {
    return t_callback_depth > 0;
}

void on_status(void* user, uint32_t code, const char* text) {
    InCallback in;
    zh* h = self(user);
    if (h->config.status_cb) h->config.status_cb(h->config.user, code, text);
}

int on_incoming(void* user, const PeerInfo* peer) {
    InCallback in;
    zh* h = self(user);
    // Without a handler the answer is 0.
    return h->config.incoming_cb ? h->config.incoming_cb(h->config.user, peer) : 0;
}

void on_session(void* user, int up) {
    InCallback in;
    if (up) {
        session_up(self(user));
    } else {
        session_down(self(user));
    }
}

void on_input_event(void* user, const InputEvent* e) {
    InCallback in;
    on_input(self(user), e);
}

// Only sets a flag and runs no application code, so the thread is not marked as inside a callback.
void on_recovery(void* user, uint32_t) {
    self(user)->key_frame_wanted = 1;
}

void on_rate(void* user, uint32_t bps) {
    zh* h = self(user);
    // Whole kilobits, rounded down: 2500999 gives 2500. The target is stored before the flag is
    // raised, as the other order could let a reader act on the flag with the old rate.
    h->target_kbps = static_cast<int32_t>(bps / 1000);
    h->rate_changed = 1;
}

void on_control_message(void* user, const char* name, const char* value) {
    InCallback in;
    on_control(self(user), name, value);
}

void on_clip(void* user, const char* text) {
    InCallback in;
    zh* h = self(user);
    // Text that arrives while the clipboard is off is dropped, not kept for later.
    if (h->clipboard_off == 0) clip_put(h->clip, text);
}

void on_fx_offer_message(void* user, const zn_fx_offer_info* offer) {
    InCallback in;
    on_fx_offer(self(user), offer);
}

int on_queue_incoming(void* user, const RequestRecord* request) {
    InCallback in;
    zh* h = self(user);
    return h->queue.on_incoming ? h->queue.on_incoming(h->queue.user, request) : 0;
}

void on_queue_gone(void* user, uint64_t ask_number, uint32_t code) {
    InCallback in;
    zh* h = self(user);
    if (h->queue.on_gone) h->queue.on_gone(h->queue.user, ask_number, code);
}

int on_admission(void* user, const PeerInfo* peer) {
    InCallback in;
    zh* h = self(user);
    const int r = h->admission(h->admission_user, peer);
    // An admission of 1 becomes -1 when there is no screen or it cannot be captured, since the
    // session would have nothing to show. Other answers pass unchanged.
    if (r == 1 && !(h->platform.screen && h->platform.screen->can_capture())) return -1;
    return r;
}

int queue_answer_leaf(void* user) {
    InCallback in;
    auto* a = static_cast<Activation*>(user);
    // Clipboard and files share one flag, so an answer that allows just one of them cannot be
    // carried out. It is refused before anything changes, which leaves applied false and the undo
    // without effect.
    if ((a->clipboard != 0) != (a->files != 0)) return 1;
    zh* h = a->host;
    a->applied = true;
    // The exchange stores the new value and returns the one it replaced in a single step, so the
    // undo restores exactly that.
    a->was_input_off = h->input_off.exchange(a->input ? 0 : 1);
    a->was_clipboard_off = h->clipboard_off.exchange(a->clipboard ? 0 : 1);
    clip_allow(h->clip, a->clipboard != 0);
    zn_fx_allow(h->ep, a->clipboard != 0);
    return 0;
}

// The saved flags mean "off" while the allow calls take "on", hence the inversion: a saved 1 calls
// them with 0.
void undo_activation(const Activation& a) {
    if (!a.applied) return;
    zh* h = a.host;
    h->input_off = a.was_input_off;
    h->clipboard_off = a.was_clipboard_off;
    clip_allow(h->clip, a.was_clipboard_off ? 0 : 1);
    zn_fx_allow(h->ep, a.was_clipboard_off ? 0 : 1);
}

}  // namespace desk
