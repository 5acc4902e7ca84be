/* The host context: this computer as the host of remote sessions. One host endpoint with the
 * screen and sound capture, the video and sound encoders, input injection, the clipboard bridge and
 * the agent state of a session. The application starts it with zh_start_queue_guarded, drives it
 * with the zh_* calls and ends it with zh_stop_checked.
 *
 * Callbacks of HostConfig run on the endpoint's engine thread with its lock held (session_cb,
 * status_cb, incoming_cb, agent_cb from the session or control path) or on the thread of the
 * zh_* call that caused them (agent_cb from zh_set_allow_agents). They must not call
 * zh_stop_checked. Texts handed to a callback are valid only during the call.
 */
#ifndef DESK_ZH_H
#define DESK_ZH_H

#include <stddef.h>
#include <stdint.h>

#include "zn/zn.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct zh zh;

typedef void (*zh_status_fn)(void* user, uint32_t code, const char* text);
typedef int32_t (*zh_incoming_fn)(void* user, const PeerInfo* peer);
typedef void (*zh_session_fn)(void* user, int32_t up);
typedef void (*zh_agent_fn)(void* user, const char* name);

/* The start record; copied by the start call (its texts must stay valid until the call returns). */
typedef struct HostConfig {
    const char* rendezvous_host;
    int32_t rendezvous_port; /* 0: the endpoint's default */
    const char* state_dir;
    const char* name;     /* NULL: "Mac"; at most 63 bytes kept */
    const char* password; /* NULL: none */
    uint32_t allow_requests;
    int32_t capture_width; /* below 1: 1920 */
    void* user;
    zh_status_fn status_cb;
    zh_incoming_fn incoming_cb; /* used without a RequestQueueConfig; NULL answers 0 */
    zh_session_fn session_cb;   /* 1 when a session started, 0 when it ended */
    const char* version;        /* NULL or empty: none sent; at most 31 bytes kept */
    zh_agent_fn agent_cb;       /* the agent that drives now, "" when none */
} HostConfig;

/* NULL when config is NULL, queue is given with a size other than 40 or slots outside 1..4, or
 * the endpoint does not start. admission and admission_user: the endpoint's admission guard
 * (NULL: none); its answer 1 (admit without asking) becomes -1 when the screen cannot be
 * captured here. */
zh* zh_start_queue_guarded(const HostConfig* config, const RequestQueueConfig* queue,
                           zn_admission_fn admission, void* admission_user);
/* 0 when stopped and freed (also for NULL). -1 when called on the endpoint's engine thread
 * (nothing changed), when the endpoint refuses to retire (nothing changed; may be repeated), or
 * when its engine thread cannot be joined (the host is quiet but not freed: keep the handle). */
int zh_stop_checked(zh* h);
/* Answers a queued request; the rights apply to the session it brings up. clipboard and files
 * must be equal (else the request leaves with code 6). The endpoint's code, with *out filled as
 * zn_ep_answer_request fills it. */
uint32_t zh_answer_request(zh* h, uint64_t ask_number, int32_t accept, int32_t input,
                           int32_t clipboard, int32_t files, AnswerResult* out);
int zh_peer(zh* h, PeerInfo* out);
zn_ep* zh_ep(zh* h);
/* Plays a sound file (WAV with PCM samples; anything else plays nothing). */
void zh_chime(const uint8_t* bytes, size_t length);
void zh_set_input(zh* h, int32_t on);
void zh_set_clipboard(zh* h, int32_t on);
int zh_set_password(zh* h, const char* password);
int zh_set_allow_request(zh* h, int32_t on);
void zh_set_allow_agents(zh* h, int32_t on);
/* Ends the session that is up. */
void zh_end_session(zh* h);
/* 1 when this computer's screen can be captured (an X display with shared memory and true
 * colour), else 0. */
int zh_can_capture(void);
/* 1 when input can be posted here (the X test extension), else 0. */
int zh_can_control(void);
/* As zh_can_capture: X11 has no right to ask for. */
int zh_ask_capture(void);
/* Nothing to ask for on X11. */
void zh_ask_control(void);
/* This computer's wallpaper as JPEG into buffer: its length, or 0. */
size_t zh_own_wallpaper(uint8_t* buffer, size_t capacity);

#ifdef __cplusplus
}
#endif

#endif /* DESK_ZH_H */
