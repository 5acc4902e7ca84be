#pragma once
// The host endpoint's callbacks (engine thread, endpoint lock held; the context is their user
// pointer) and the activation of an answered request.
#include <cstdint>

#include "zn/zn.h"

struct zh;

namespace desk {

void on_status(void* user, uint32_t code, const char* text);
int on_incoming(void* user, const PeerInfo* peer);
void on_session(void* user, int up);
void on_input_event(void* user, const InputEvent* e);
void on_recovery(void* user, uint32_t frame_id);
void on_rate(void* user, uint32_t bps);
void on_control_message(void* user, const char* name, const char* value);
void on_clip(void* user, const char* text);
void on_fx_offer_message(void* user, const zn_fx_offer_info* offer);
int on_queue_incoming(void* user, const RequestRecord* request);
void on_queue_gone(void* user, uint64_t ask_number, uint32_t code);
int on_admission(void* user, const PeerInfo* peer);

// True on a thread that is inside one of these callbacks (the engine thread, or the thread of a
// call that made the endpoint call back): a checked stop there would wait for itself.
bool in_endpoint_callback();

// What zh_answer_request hands to the activation, and what the activation changed.
struct Activation {
    zh* host = nullptr;
    int32_t input = 0, clipboard = 0, files = 0;
    bool applied = false;
    int32_t was_input_off = 0, was_clipboard_off = 0;
};
// The endpoint's activation function: refuses (1) when clipboard and files differ, else sets the
// session's rights.
int queue_answer_leaf(void* user);
// An answer that did not bring its session up leaves the rights as they were.
void undo_activation(const Activation& a);

}  // namespace desk
