/* The clipboard bridge: mirrors this computer's clipboard with the other side of a session. */
#ifndef DESK_CLIP_H
#define DESK_CLIP_H

#include <stdint.h>

#include "zn/zn.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct clip_mac clip_mac;

/* A new bridge on the clipboard named by the test switch env_name, else the general one. */
clip_mac* clip_new(const char* env_name);
/* Clipboard traffic allowed; returns the old value. */
uint32_t clip_allow(clip_mac* c, int32_t on);
/* This side answers every put with "clip-set". */
void clip_confirm(clip_mac* c, int32_t on);
void clip_start(clip_mac* c, zn_ep* ep);
void clip_stop(clip_mac* c);
/* The final stop before clip_free. */
void clip_detach(clip_mac* c);
void clip_free(clip_mac* c);
/* The other side's text. */
void clip_put(clip_mac* c, const char* text);

#ifdef __cplusplus
}
#endif

#endif /* DESK_CLIP_H */
