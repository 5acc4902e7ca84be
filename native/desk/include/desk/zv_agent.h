/* What a viewer context offers an AI agent: the pictures it sees and the host's answer to its
 * clipboard text. Any thread, except the
 * context's own decode queue (the picture is taken there). */
#ifndef DESK_ZV_AGENT_H
#define DESK_ZV_AGENT_H

#include <stddef.h>
#include <stdint.h>

#include "desk/zv.h"

#ifdef __cplusplus
extern "C" {
#endif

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
size_t zv_gray(zv* v, int32_t x, int32_t y, int32_t w, int32_t h, int32_t max_side,
               uint8_t* buffer, size_t capacity, AgentPictureInfo* info);
size_t zv_thumb(zv* v, int32_t max_side, uint8_t* buffer, size_t capacity, int32_t* width,
                int32_t* height);

/* A PNG or JPEG refitted as zv_capture does (never enlarged). No context. */
size_t zv_image_fit(const uint8_t* bytes, size_t length, int32_t max_side, int32_t quality,
                    uint8_t* buffer, size_t capacity, int32_t* width, int32_t* height);

/* The host's last "clip-set" answer in this session, cut to capacity - 1 bytes on a whole
 * character and terminated (nothing written when capacity is 0): 0, or -1 when none came. */
int32_t zv_agent_clip_said(zv* v, char* buffer, size_t capacity);

#ifdef __cplusplus
}
#endif

#endif /* DESK_ZV_AGENT_H */
