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
    p.view_widget = [] { return platform::make_gtk_view_widget(); };
    return p;
}

}  // namespace desk
