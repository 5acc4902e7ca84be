#pragma once
// The viewer's Linux facilities: main-thread work on the given executor (a GLib one, so that the
// GTK view lives on GTK's loop), libavcodec decoding, libopus, PulseAudio playout, the GTK view.
#include "desk/zv_platform.h"

namespace desk {

ViewerPlatform linux_viewer_platform(platform::Executor& executor);

}  // namespace desk
