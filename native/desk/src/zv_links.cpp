// The viewer's parts that are not built yet, as calls that do nothing.
#include "zv_links.h"

#include "desk/zv.h"

namespace desk {

void release_all(ZVView&) {}
void let_go(ZVView&) {}
void send_layout(ZVView&) {}
void start_layout_watch() {}
void end_paste_hold(zv*) {}
void release_held_keys(zv*) {}
void send_button_up(zv*, int) {}
void paste_may_go(zv*) {}
void game_holds(ZVView&, bool) {}
void drag_out_tops(ZVView&, uint32_t, std::vector<DragTop>) {}

}  // namespace desk
