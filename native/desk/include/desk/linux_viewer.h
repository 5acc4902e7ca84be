#pragma once
// The viewer's Linux facilities: main-thread work on the given executor (a GLib one, so that the
// GTK view lives on GTK's loop), libavcodec decoding, libopus, the GTK view. No sound output yet:
// such viewers count the host's sound and play none.
#include "desk/zv_platform.h"

namespace desk {

ViewerPlatform linux_viewer_platform(platform::Executor& executor);

}  // namespace desk
