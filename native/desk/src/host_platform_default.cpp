// The host platform of the C start: the application's factory, else Linux ($DISPLAY, the default
// PulseAudio server) on a process-wide thread executor.
#include <mutex>
#include <utility>

#include "desk/host_platform.h"
#include "platform/linux_host.h"
#include "platform/linux_video.h"
#include "platform/pictures.h"

namespace desk {
namespace {

std::mutex g_mu;
std::function<HostPlatform()>& factory() {
    static std::function<HostPlatform()> f;
    return f;
}

}  // namespace

HostPlatform linux_host_platform(std::shared_ptr<platform::Executor> executor,
                                 std::function<void(platform::Job)> run_main_sync) {
    HostPlatform p;
    p.executor = std::move(executor);
    p.run_main_sync = std::move(run_main_sync);
    p.video = &platform::linux_video_backend();
    p.screen = platform::make_x11_screen_source("");
    p.sound = platform::make_pulse_sound_source();
    p.sound_encoder = platform::make_sound_encoder();
    p.input = platform::make_x11_input_poster("");
    p.endpoint = real_endpoint();
    p.start_test_tone = [] { platform::start_tone(440, 0.003); };
    // The clipboard needs GTK's loop on the main thread: an application that runs one sets it.
    p.pictures = platform::linux_pictures();
    p.facts = platform::make_desktop_facts();
    p.accessibility = platform::linux_accessibility();
    p.layouts = platform::linux_keyboard_layouts();
    p.person = platform::linux_person_watch();
    return p;
}

namespace {

HostPlatform linux_platform() {
    auto executor = default_thread_executor();
    return linux_host_platform(executor, [executor](platform::Job job) {
        executor->run_main_sync(std::move(job));
    });
}

}  // namespace

EndpointSeam real_endpoint() {
    return {zn_ep_start_queue_guarded, zn_ep_stop_checked};
}

std::shared_ptr<platform::ThreadExecutor> default_thread_executor() {
    static const auto executor = std::make_shared<platform::ThreadExecutor>();
    return executor;
}

void set_platform_factory(std::function<HostPlatform()> f) {
    std::lock_guard hold(g_mu);
    factory() = std::move(f);
}

HostPlatform default_host_platform() {
    std::function<HostPlatform()> f;
    {
        std::lock_guard hold(g_mu);
        f = factory();
    }
    return f ? f() : linux_platform();
}

}  // namespace desk
