// The host context's smaller calls: answers, rights, password, agents and the process-wide ones.
#include <mutex>

#include "desk/host_platform.h"
#include "host_parts.h"
#include "zh_callbacks.h"
#include "zh_state.h"

extern "C" {

zh* zh_start_queue_guarded(const HostConfig* config, const RequestQueueConfig* queue,
                           zn_admission_fn admission, void* admission_user) {
    return desk::zh_start_on(desk::default_host_platform(), config, queue, admission,
                             admission_user);
}

// The endpoint gets the activation as its leaf's argument, and the leaf applies the rights and
// notes the previous ones in it. If the answer fails after that, they are put back; if the leaf
// never applied anything, the undo does nothing.
uint32_t zh_answer_request(zh* h, uint64_t ask_number, int32_t accept, int32_t input,
                           int32_t clipboard, int32_t files, AnswerResult* out) {
    desk::Activation a;
    a.host = h;
    a.input = input;
    a.clipboard = clipboard;
    a.files = files;
    const uint32_t code = zn_ep_answer_request(h ? h->ep : nullptr, ask_number, accept,
                                               desk::queue_answer_leaf, &a, out);
    if (code != 0) desk::undo_activation(a);
    return code;
}

int zh_peer(zh* h, PeerInfo* out) {
    return zn_ep_peer(h->ep, out);
}

zn_ep* zh_ep(zh* h) {
    return h->ep;
}

void zh_set_input(zh* h, int32_t on) {
    h->input_off = on ? 0 : 1;
    desk::send_perms(h);
}

// One switch governs both clipboard text and file transfer. The rights are sent last, after both
// have been told.
void zh_set_clipboard(zh* h, int32_t on) {
    h->clipboard_off = on ? 0 : 1;
    clip_allow(h->clip, on);
    zn_fx_allow(h->ep, on);
    desk::send_perms(h);
}

int zh_set_password(zh* h, const char* password) {
    return zn_ep_set_password(h->ep, password);
}

int zh_set_allow_request(zh* h, int32_t on) {
    zn_ep_set_allow_request(h->ep, on);
    return 0;
}

void zh_set_allow_agents(zh* h, int32_t on) {
    bool was_active;
    {
        // Reading the old state and changing it under one lock keeps another thread from slipping
        // in between. The endpoint is called after the lock is released.
        std::lock_guard hold(h->agent_lock);
        was_active = desk::ah_active(&h->agent) != 0;
        desk::ah_set_allowed(&h->agent, on);
    }
    zn_ep_set_allow_agents(h->ep, on);
    // The peer is told only when an active agent is cut off; allowing agents, or forbidding them
    // while none is active, sends no message.
    if (!on && was_active) {
        zn_ep_send_control(h->ep, "agent-state", "disabled");
        desk::agent_changed(h);
    }
}

void zh_end_session(zh* h) {
    zn_ep_close(h->ep);
}

}  // extern "C"
