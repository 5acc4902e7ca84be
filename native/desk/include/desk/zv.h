/* The viewer context: one open view of a remote computer. It owns one viewer endpoint, the
 * picture view that shows the remote screen, the video decoder with its picture pipeline, the
 * sound decoder with its jitter buffer and output, the key state and the controller client.
 *
 * The application makes one with zv_new, drives it with the calls below and ends it with
 * zv_close, then zv_free_checked. Calls marked (main thread) must be made on the thread that
 * runs the toolkit's loop; every other call may come from any thread. The three callbacks of
 * ViewerConfig come from the endpoint's engine thread and the main thread (and later from others):
 * the application must accept them on any thread; texts passed are valid only during the call.
 */
#ifndef DESK_ZV_H
#define DESK_ZV_H

#include <stddef.h>
#include <stdint.h>

#include "zn/zn.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct zv zv;

typedef void (*zv_status_fn)(void* user, uint32_t code, const char* text);
typedef void (*zv_session_fn)(void* user, int32_t up);
typedef void (*zv_event_fn)(void* user, const char* name, const char* value);

/* Copied by zv_new; the texts need only live until it returns. */
typedef struct ViewerConfig {
    const char* rendezvous_host;
    int32_t rendezvous_port; /* 0: the endpoint's default */
    const char* state_dir;
    const char* name; /* NULL: "Mac"; the context keeps 63 bytes, the endpoint 32 */
    uint32_t mode;    /* route mode: 1 direct only, 2 relay only, else direct then relay */
    void* user;
    zv_status_fn status_cb;   /* the endpoint's status reports, unchanged */
    zv_session_fn session_cb; /* 1 when a session with the host starts, 0 when it ends */
    zv_event_fn event_cb;     /* every control received and the viewer's own events */
} ViewerConfig;

/* A rectangle where the application draws over the picture, in the window content's coordinates
 * (points, top left), and its corner radius. 40 bytes. */
typedef struct ViewerOverlay {
    double x, y, width, height;
    double radius;
} ViewerOverlay;

/* NULL when memory runs out, no platform was given (zv_use_platform) or the endpoint does not
 * start. Waits for the main thread when called elsewhere. */
zv* zv_new(const ViewerConfig* config);

/* Sends a control message to the host. "agent" with a non-empty value also names the agent on
 * the picture ("AI" when the value is not UTF-8). */
void zv_control(zv* v, const char* name, const char* value);

/* (main thread) Shows the picture in `window` (the toolkit's window) at x, y (from the top of the
 * content), w x h points; a NULL window or an empty size hides it. Covering the content to within
 * one point makes the view whole: square corners. */
void zv_show(zv* v, void* window, double x, double y, double w, double h);

/* (main thread) Corner radii in points: top-left, top-right, bottom-right, bottom-left. */
void zv_set_corners(zv* v, double top_left, double top_right, double bottom_right,
                    double bottom_left);

/* (main thread) The application's overlays over every view (count < 1: none) and the dim state
 * (nonzero: every view passes clicks through, shows at 35 % and lets go of all input). */
void zv_set_overlays(const ViewerOverlay* overlays, int32_t count, int32_t dim);

/* The host's wallpaper as JPEG into buffer: its length, or 0 when none is held (then, during a
 * session, the host is asked for it), it does not fit or it cannot be converted. */
size_t zv_wallpaper(zv* v, uint8_t* buffer, size_t capacity);

void zv_focus(zv* v);         /* (main thread) */
void zv_restore_focus(zv* v); /* (main thread) */
void zv_set_view_only(zv* v, int32_t on);
void zv_set_clipboard(zv* v, int32_t on);
void zv_set_game_mouse(zv* v, int32_t on);
/* Level < 1 off, 1 light, 2 and above strong. */
void zv_set_smoothing(zv* v, int32_t level);
/* Scroll speed factor, at least 0.1, at most 10. */
void zv_set_scroll(zv* v, double factor);
void zv_stats(zv* v, EngineStats* out);
/* The endpoint; NULL after a failed stop. */
zn_ep* zv_ep(zv* v);
int zv_identity_public(zv* v, uint8_t out[32]);
/* Ends the session; the context stays usable for zv_stats and zv_free_checked. Returns 0. */
int zv_close(zv* v);
/* 0 when freed (also for NULL); -1 when still busy: keep the context for the life of the process
 * and never call this on it again. Any thread; the view is taken down on the main thread. */
int zv_free_checked(zv* v);
/* Saves every thing of the host's offer into folder: the save id, -22 for a missing folder,
 * -20 without a session (or the endpoint's other refusals). Its progress and end come as
 * "transfer" events. */
int32_t zv_fx_save(zv* v, uint32_t offer_id, const char* folder);
void zv_fx_cancel(zv* v, int32_t save_id);
/* The game-controller link's periodic check (main thread). */
void zv_pad_update(zv* v);

#ifdef __cplusplus
}
#endif

#endif /* DESK_ZV_H */
