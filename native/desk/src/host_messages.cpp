// The host's handling of the viewer's control messages and file offers, the game watch and the
// wallpaper, as the host context calls them. Not built yet: controls and offers are ignored, the
// game watch does not run, this computer is a desktop and there is no wallpaper.
#include "desk/zh.h"
#include "host_parts.h"

namespace desk {

void on_control(zh*, const char*, const char*) {}
void on_fx_offer(zh*, const zn_fx_offer_info*) {}
void game_watch_on(zh*, int) {}
const char* device_kind() {
    return "desktop";
}
void wallpaper_refresh_start() {}
void note_drag_pasteboard(zh*) {}

}  // namespace desk

extern "C" size_t zh_own_wallpaper(uint8_t*, size_t) {
    return 0;
}
