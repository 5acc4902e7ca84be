#pragma once
// The agent overlay's view side: agent mode and the agent's pointer shown over the picture
// (main thread). The name tag's call is in zv_links.h.
namespace desk {

class ZVView;

void agent_on(ZVView& view, bool on, bool fresh);
// (x, y): the remote pixel the agent pointed at; click: a button went down there.
void agent_at(ZVView& view, int x, int y, bool click);

}  // namespace desk
