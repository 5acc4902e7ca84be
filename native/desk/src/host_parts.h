#pragma once
// The host context's parts as its other files call them: the messages the host sends on its own,
// the control handler and the host's other endpoint callbacks, input injection, the agent hooks
// and the game watch.
#include <cstdint>
#include <string>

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

// The agent's facts the viewer asks for (field queue, its jobs on the field queue): the focused
// field, the element tree, and the keyboard layouts.
void field_ask(zh* h, const std::string& id);
void inspect_ask(zh* h, const std::string& value);
void select_layout(zh* h, const std::string& value);
void layout_ask(zh* h, const std::string& language, const std::string& id);

// The front application as the agent sees it: its id (else its program's name), its window's
// title, its process (0 when unknown) and whether no agent may drive or read it.
struct AgentFront {
    std::string app;
    std::string title;
    int pid = 0;
    bool blocked = false;
};
AgentFront agent_front(zh* h);
// Reads the focused field and tells the agent's viewer: the answer to "field?" with this id, or
// (id null) the unprompted report (field queue).
void field_read(zh* h, const char* id);

// The agent hooks: after the agent changed, an outbox to send, the agent watch on or off.
void agent_changed(zh* h);
void agent_send(zh* h, const ah_outbox* out);
void agent_watch_main(zh* h, int on);

// Input injection (engine thread).
void on_input(zh* h, const InputEvent* e);
// Lets go of every button and key the viewer still holds.
void release_held(zh* h);

}  // namespace desk
