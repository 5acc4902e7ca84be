// The viewer context's facilities on Linux.
#include "desk/linux_viewer.h"

#include "desk/overlay_cairo.h"
#include "platform/gtk_app_active.h"
#include "platform/gtk_view_widget.h"
#include "platform/linux_video.h"

namespace desk {

// Hands viewers the Linux parts: the executor and video backend are borrowed by pointer, while the
// sound, view and application watch are functions that run when called. Scaling, controllers and
// the endpoint hooks stay empty, so their documented fallbacks apply.
ViewerPlatform linux_viewer_platform(platform::Executor& executor) {
    ViewerPlatform p;
    p.executor = &executor;
    p.video = &platform::linux_video_backend();
    p.sound_decoder = [] { return platform::make_sound_decoder(); };
    p.sound_output = [] { return platform::make_pulse_sound_output(); };
    p.view_widget = [] { return platform::make_gtk_view_widget(); };
    p.watch_app_active = platform::watch_gtk_app_active;
    p.overlay_painter = [](void* cr, const AgentOverlay& overlay, double t) {
        draw_agent_overlay(static_cast<cairo_t*>(cr), overlay, t);
    };
    return p;
}

}  // namespace desk
