#pragma once
// The host context's parts as its other files call them: the messages the host sends on its own,
// the control handler and the host's other endpoint callbacks, input injection, the agent hooks
// and the game watch.
#include <cstdint>

#include "agent_state.h"
#include "zn/zn.h"

struct zh;

namespace desk {

// Permission controls: "input", "clipboard" and, in the file-transfer live test, "fx-live".
void send_perms(zh* h);
// Identity controls: "version" (when there is one), "os", "device", "displays" (when there are
// displays), "mouse", "pad".
void send_identity(zh* h);
// The same, each only while `session` is the session that is up.
void send_identity_in_session(zh* h, uint64_t session);

// The viewer's control messages and file offers (engine thread).
void on_control(zh* h, const char* name, const char* value);
void on_fx_offer(zh* h, const zn_fx_offer_info* offer);
// Starts or stops the game watch (game queue).
void game_watch_on(zh* h, int on);
// "laptop" or "desktop".
const char* device_kind();
// Makes the wallpaper picture ready for the first "wallpaper?" (once per process).
void wallpaper_refresh_start();
// A left-button press: the drag pasteboard's change count is noted (drop queue).
void note_drag_pasteboard(zh* h);

// The agent hooks: after the agent changed, an outbox to send, the agent watch on or off.
void agent_changed(zh* h);
void agent_send(zh* h, const ah_outbox* out);
void agent_watch_main(zh* h, int on);

// Input injection (engine thread).
void on_input(zh* h, const InputEvent* e);
// Lets go of every button and key the viewer still holds.
void release_held(zh* h);

}  // namespace desk
