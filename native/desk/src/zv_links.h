#pragma once
// Calls from the viewer context into the viewer's other parts: input capture, drag and drop, the
// agent overlay and the game controllers.
#include <mutex>
#include <string>
#include <vector>

#include "pad_block.h"
#include "zn/zn.h"

struct zv;

namespace desk {

class ZVView;

// Input capture (main thread).
void release_all(ZVView& view);
void let_go(ZVView& view);
void send_layout(ZVView& view);
void start_layout_watch();
// Ends a paste hold and drops the input events held back for it.
void end_paste_hold(zv* v);
// The host confirmed the clipboard: a paste hold ends and the held input goes out in order.
void paste_may_go(zv* v);
// The host holds the mouse (game mouse) or lets it go.
void game_holds(ZVView& view, bool held);

// Drag and drop: the host offers things dragged out of its screen. A save asks for the exact
// name; `shown` is the name where it is not UTF-8 ("_").
struct DragTop {
    std::string name;
    std::string shown;
    bool folder = false;
};
void drag_out_tops(ZVView& view, uint32_t offer_id, std::vector<DragTop> tops);
// Key-ups for every key the context's held-keys table marks down, sent straight to the host.
void release_held_keys(zv* v);
void send_button_up(zv* v, int button);

// Agent overlay (main thread).
void agent_named(ZVView& view, const char* name);

// Game controllers: the pad block and the controller client.
struct AcClient;
// The viewer's client of the process's controller hub; nullptr without controllers (main thread).
AcClient* ac_new(zv* v);
void ac_free(AcClient* client);
// A new session's pad state; the pad gate closed and the routers reset (pad mutex held).
void pad_reset(zv* v, uint64_t session);
void pad_close(zv* v);
// The host's "input", "rumble-cap" and "rumble" controls (engine thread); others are ignored.
void pad_control(zv* v, const char* name, const char* value);
// A real keyboard or mouse event sent under `session`: rumble stops following the controller
// until it is moved again.
void pad_keyboard_mouse(zv* v, uint64_t session);
// "local-input" "1" to the application while an agent drives, at most once per 100 ms (main
// thread).
void local_input(zv* v);

}  // namespace desk
