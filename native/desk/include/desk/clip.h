#pragma once
// The clipboard bridge: mirrors this computer's clipboard with the other side of a session, in
// both roles. Copied text travels as a reliable message; copied files, folders and pictures as a
// file offer announced "of the clipboard", whose bytes cross only when somebody pastes. The side
// that confirms (the host) answers every put with the control "clip-set".
//
// Threads: the clipboard is touched on the main thread only (the executor's main hop). clip_put,
// clip_fx_put, clip_heard and clip_ask may run on the engine thread with the endpoint lock held;
// they never wait. clip_stop may too. clip_detach must not: it waits for main-thread work that
// may be calling the endpoint. Every call accepts a NULL bridge and then does nothing.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/clipboard.h"
#include "platform/executor.h"
#include "platform/pictures.h"
#include "zn/zn.h"

typedef struct clip_mac clip_mac;

// Optional reports for files the other side copied (clip_fx_put). placed: 1 when the files are
// on this clipboard, 0 when not, -1 when the session went first. progress: handed to the file
// place, which reports fetches through it (status 0 while data flows, a negative error code
// when a fetch failed, 1 when the copy is complete).
typedef struct clip_files_hooks {
    void (*placed)(void* user, uint32_t offer_id, int32_t result);
    void* placed_user;
    void (*progress)(void* user, uint32_t offer_id, uint64_t done, uint64_t total, int32_t status);
    void* progress_user;
} clip_files_hooks;

extern "C" {

// A bridge on the selection named by the environment switch `env_name` when it is set (test
// builds), else the desktop's clipboard; uses the process's bridge platform (desk::clip_use).
// NULL without one, or when out of memory.
clip_mac* clip_new(const char* env_name);
// Returns the old value.
uint32_t clip_allow(clip_mac* c, int32_t on);
void clip_confirm(clip_mac* c, int32_t on);
// While held (an agent drives the viewer) nothing crosses in either direction. Returns the old
// value.
int32_t clip_hold(clip_mac* c, int32_t on);
// A session came up on `ep`: what was copied before it is not sent.
void clip_start(clip_mac* c, zn_ep* ep);
void clip_stop(clip_mac* c);
// The last stop, with the endpoint lock free: after it returns no work of the bridge touches the
// endpoint. clip_free may follow.
void clip_detach(clip_mac* c);
void clip_free(clip_mac* c);
// The other side's copied text.
void clip_put(clip_mac* c, const char* text);
// The other side's offer "of the clipboard"; *out_files gets its number of files and folders.
void clip_fx_put(clip_mac* c, const zn_fx_offer_info* offer, int* out_files,
                 const clip_files_hooks* hooks);
// The other side's "clip-set" value.
void clip_heard(clip_mac* c, const char* value);
// 1 while a text copied here is on its way (being read, or sent and unacknowledged for less
// than 1.5 s).
int clip_waiting(clip_mac* c);
// Answers "clip?".
void clip_ask(clip_mac* c);
// Looks at the clipboard now: 1 when a new copy is being read (clip_waiting holds meanwhile).
int clip_look_now(clip_mac* c);
// Offers local files and folders and announces them with `how` at (x, y): 0 when announced,
// else -1 (also for none). Out: the number of things offered and their total size.
int clip_fx_files(zn_ep* ep, const char* const* paths, int count, int how, int x, int y,
                  int* out_count, uint64_t* out_bytes);
// Offers a picture file as "image.png" (made PNG when pulled): 0 when announced, else -1.
int clip_fx_picture(zn_ep* ep, const char* path, uint32_t* out_offer);

}  // extern "C"

namespace desk {

// What a bridge runs on: the main-thread hop (and the executor's clock), the selections, the
// picture converter.
struct ClipPlatform {
    platform::Executor* executor = nullptr;
    // A clipboard on the named X selection, or the desktop's clipboard for "".
    std::function<std::unique_ptr<platform::Clipboard>(const std::string& selection)> clipboard;
    std::shared_ptr<platform::Pictures> pictures;
};

// The process's bridge platform for clip_new, clip_fx_files and clip_fx_picture; set before the
// first bridge is made.
void clip_use(ClipPlatform platform);
clip_mac* clip_new_on(const ClipPlatform& platform, const char* env_name);

// The file place's pair of hooks (process-wide). offer: the other side copied files; `done` gets
// the local paths of the copy's top items in order, or none, from any thread, exactly once.
// ended: the session of that endpoint is over. From clip_stop (wait false) it may run with the
// endpoint lock held and must not wait for anything that needs the endpoint; from clip_detach
// (wait true, the lock free) it returns once the endpoint's copies are no longer used.
struct ClipPlace {
    std::function<void(zn_ep* ep, const zn_fx_offer_info& offer, const clip_files_hooks* hooks,
                       std::function<void(std::vector<std::string>)> done)>
        offer;
    std::function<void(zn_ep* ep, bool wait)> ended;
};
void clip_set_place(std::shared_ptr<const ClipPlace> place);

}  // namespace desk
