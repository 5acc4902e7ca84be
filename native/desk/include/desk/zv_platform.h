#pragma once
// Where a viewer context gets its facilities: the program hands in the Linux ones (GLib's loop,
// libavcodec, the GTK view), tests the headless ones; tests may also run its endpoint on the
// simulated network and time its scaling.
#include <functional>
#include <memory>

#include "desk/sound_player.h"
#include "desk/zv.h"
#include "platform/controllers.h"
#include "platform/executor.h"
#include "platform/sound_decoder.h"
#include "platform/sound_output.h"
#include "platform/video_codec.h"
#include "platform/view_widget.h"
#include "zn/zn.h"

namespace desk {

class AgentOverlay;

struct ViewerPlatform {
    platform::Executor* executor = nullptr;   // required
    platform::VideoBackend* video = nullptr;  // required
    // Either may give nullptr: the viewer is then silent.
    std::function<std::unique_ptr<platform::SoundDecoder>()> sound_decoder;
    std::function<std::unique_ptr<platform::SoundOutput>()> sound_output;
    // Made on the main thread; required.
    std::function<std::unique_ptr<platform::ViewWidget>()> view_widget;
    // Scales a picture into a surface of another size; empty: the box filter.
    std::function<bool(const platform::Picture&, platform::Picture&)> scale;
    // The game controllers of the process's controller hub (made once, on the hub's first use);
    // empty or nullptr: no controllers.
    std::function<std::unique_ptr<platform::Controllers>()> controllers;
    // Watches whether this is the active application (the hub lets go of the controller while it
    // is not): `changed` on the main thread at each change; watching ends with the handle. Empty:
    // always active.
    std::function<std::shared_ptr<void>(std::function<void(bool active)> changed)> watch_app_active;
    // Draws the agent overlay as it shows at t (seconds) into the view widget's drawing context;
    // empty: the overlay is kept but not drawn.
    std::function<void(void* context, const AgentOverlay& overlay, double t)> overlay_painter;
    // The endpoint's start and checked stop; empty: zn_ep_start and zn_ep_stop_checked.
    std::function<zn_ep*(const EndpointConfig&)> start_endpoint;
    std::function<int(zn_ep*)> stop_endpoint;
};

// The facilities of every viewer made from now on (each copies them). Any thread.
void zv_use_platform(const ViewerPlatform& platform);

// Pictures shown so far: decoded pictures and still tiles applied (for tools). Any thread.
uint64_t zv_pictures_shown(const zv* v);
// The viewer's sound object, for its counts (for tools). Any thread, until the viewer is freed.
const SoundPlayer& zv_sound(const zv* v);

}  // namespace desk
