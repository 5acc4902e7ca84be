#pragma once
// XKB layouts as this program names them: each group's id ("us", "de(nodeadkeys)") from the
// display's rules names, and its language ("en") from the layout registry. The viewer's "layout"
// control and the host's layout list both use these.
#include <X11/Xlib.h>

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The ids of the groups from the rules names' layout and variant lists ("us,de" and ",nodeadkeys"
// give "us" and "de(nodeadkeys)").
std::vector<std::string> xkb_layout_ids(std::string_view layouts, std::string_view variants);
// The same from the display's _XKB_RULES_NAMES; empty when it has none.
std::vector<std::string> xkb_display_layout_ids(Display* dpy);
// The language of a layout id: the registry's first ISO 639 code, in its shortest form ("eng" is
// "en"); a variant the registry gives no language takes its layout's. "" when unknown.
std::string xkb_layout_language(const std::string& id);
// The viewer's "layout" text: the language, a blank, the id.
std::string xkb_layout_text(const std::string& id);
// The core keyboard's current group; -1 without XKB.
int xkb_current_group(Display* dpy);

}  // namespace platform
