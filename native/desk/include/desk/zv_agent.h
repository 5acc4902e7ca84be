/* What a viewer context offers an AI agent: agent mode, its input, its clipboard and file offers,
 * the pictures it sees and the host's answer to its clipboard text. Any thread, except the
 * context's own decode queue (the picture is taken there). */
#ifndef DESK_ZV_AGENT_H
#define DESK_ZV_AGENT_H

#include <stddef.h>
#include <stdint.h>

#include "desk/zv.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AgentClipInfo {
    uint64_t changes; /* counts every change of the record */
    int32_t fresh;    /* set by the agent itself, or by the host while the agent's flag was fresh */
    int32_t kind;     /* 0 none, 1 text, 2 picture, 3 files */
    uint32_t offer;   /* the offer of a picture or files, else 0 */
} AgentClipInfo;

typedef struct AgentPictureInfo {
    int32_t picture_width, picture_height; /* the remote picture */
    int32_t width, height;                 /* the produced image */
    uint64_t picture_count;                /* pictures shown when it was taken */
} AgentPictureInfo;

/* The pictures-shown counter; the time (us) of the last picture into *time when given. */
uint64_t zv_picture_seq(zv* v, uint64_t* time);

/* The picture (clipped to (x, y, w, h) when w > 0 and h > 0), its longest side brought to
 * max_side (enlarged only with upscale, at most 4 times), as PNG (quality <= 0) or JPEG. The
 * length written, or 0: no picture, an empty region, or it does not fit. */
size_t zv_capture(zv* v, int32_t x, int32_t y, int32_t w, int32_t h, int32_t max_side,
                  int32_t upscale, int32_t quality, uint8_t* buffer, size_t capacity,
                  AgentPictureInfo* info);

/* 8-bit grey of the whole picture (w = h = 0) or of a region inside it, at most max_side, never
 * enlarged; rows of info->width bytes. The byte count, or 0. */
size_t zv_gray(zv* v, int32_t x, int32_t y, int32_t w, int32_t h, int32_t max_side, uint8_t* buffer,
               size_t capacity, AgentPictureInfo* info);
size_t zv_thumb(zv* v, int32_t max_side, uint8_t* buffer, size_t capacity, int32_t* width,
                int32_t* height);

/* A PNG or JPEG refitted as zv_capture does (never enlarged). No context. */
size_t zv_image_fit(const uint8_t* bytes, size_t length, int32_t max_side, int32_t quality,
                    uint8_t* buffer, size_t capacity, int32_t* width, int32_t* height);

/* Agent mode on or off; `fresh`: the agent has just started driving (the glow shows fully). While
 * it is on, the clipboard is not mirrored: the host's texts and offers go to the agent's record,
 * which is emptied when it goes off. Each period of agent mode has its own odd agent word. */
void zv_set_agent(zv* v, int32_t on, int32_t fresh);

/* Sends one input event as it is, without the view's filters: -1 view-only, 0 no session or the
 * input queue is full, 1 sent. A pointer or button event with a position moves the agent's
 * pointer on the picture (a press also ripples). */
int32_t zv_agent_input(zv* v, const InputEvent* event);
/* The endpoint's input numbers: the next to be given, and the oldest not yet applied. */
uint32_t zv_input_next(zv* v);
uint32_t zv_input_acked(zv* v);

/* The agent's clipboard record into *info (may be NULL) and its text into buffer, cut on a whole
 * character to capacity - 1 bytes and terminated (nothing written when capacity is 0). The full
 * length of the text: call again with that plus one when it was cut. */
size_t zv_agent_clip(zv* v, AgentClipInfo* info, char* buffer, size_t capacity);
/* Puts text on the host's clipboard for the agent: 0, or the send's error (the record stays). */
int32_t zv_agent_clip_text(zv* v, const char* text);
/* Offers files and folders (picture 0; links and other kinds are skipped) or one picture file
 * (picture 1) to the host, announced with `how` at (x, y); how 1 (clipboard) also becomes the
 * agent's record. The offer id, or 0 when nothing was offered. */
uint32_t zv_agent_offer(zv* v, const char* const* paths, int32_t count, int32_t picture,
                        int32_t how, int32_t x, int32_t y);
/* Sends the keyboard layout to the host again. */
void zv_resend_layout(zv* v);

/* The host's last "clip-set" answer in this session, cut to capacity - 1 bytes on a whole
 * character and terminated (nothing written when capacity is 0): 0, or -1 when none came. */
int32_t zv_agent_clip_said(zv* v, char* buffer, size_t capacity);

#ifdef __cplusplus
}
#endif

#endif /* DESK_ZV_AGENT_H */
