// The viewer context's facilities on Linux.
#include "desk/linux_viewer.h"

#include "platform/gtk_view_widget.h"
#include "platform/linux_video.h"

namespace desk {

ViewerPlatform linux_viewer_platform(platform::Executor& executor) {
    ViewerPlatform p;
    p.executor = &executor;
    p.video = &platform::linux_video_backend();
    p.sound_decoder = [] { return platform::make_sound_decoder(); };
    p.sound_output = [] { return platform::make_pulse_sound_output(); };
    p.view_widget = [] { return platform::make_gtk_view_widget(); };
    return p;
}

}  // namespace desk
