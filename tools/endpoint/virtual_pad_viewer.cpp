// The tool's stand-in for a person with a gamepad: a viewer context whose controller is SDL's
// virtual gamepad, pressed and released on a timer.
#include "virtual_pad_viewer.h"

#include <glib-unix.h>
#include <glib.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

#include "connect.h"
#include "desk/linux_viewer.h"
#include "desk/zv.h"
#include "lines.h"
#include "platform/glib_executor.h"
#include "platform/headless/view_widget.h"
#include "platform/sdl_controllers.h"

namespace tool {
namespace {

constexpr uint64_t kFirstPressUs = 1'000'000;
constexpr uint64_t kTogglePeriodUs = 500'000;

// State shared by the viewer's callbacks and the timers. It lives on run_virtual_pad's stack and
// is passed around as a raw pointer.
struct Run {
    platform::GlibExecutor* executor = nullptr;
    GMainLoop* loop = nullptr;
    std::unique_ptr<platform::VirtualPad> pad;
    std::string spec;
    bool pressed = false;
    std::atomic<uint64_t> session{0};  // counts sessions that came up
    std::atomic<bool> was_up{false};
};

void toggle(Run* r, uint64_t session) {
    // A timer carries the session number it was started with and ends its chain when that is
    // stale. If session 1 goes down, the counter becomes 2, and the pending toggle for 1 neither
    // presses nor posts a successor.
    if (r->session.load() != session || !r->pad) return;
    r->pressed = !r->pressed;
    r->pad->apply(r->spec, r->pressed);
    r->executor->post_main_after(kTogglePeriodUs, [r, session] { toggle(r, session); });
}

void on_status(void* user, uint32_t code, const char* text) {
    print_status(code, text);
    auto* r = static_cast<Run*>(user);
    // These three status codes end the run. The quit is posted to the main loop instead of being
    // made inside the callback.
    if (code == 7 || code == 8 || code == 9)
        r->executor->post_main([r] { g_main_loop_quit(r->loop); });
}

void on_session(void* user, int32_t up) {
    print_session(up);
    auto* r = static_cast<Run*>(user);
    // Raised when a session goes down as well as when one comes up, which is what makes the old
    // session's timers stale. It has to happen before the early return.
    const uint64_t session = ++r->session;
    if (up == 0) return;
    r->was_up = true;
    r->executor->post_main_after(kFirstPressUs, [r, session] { toggle(r, session); });
}

void on_event(void*, const char* name, const char* value) {
    print_control(name, value);
}

void add_timers(Run* r, const Options& o) {
    // The plus sign turns the lambda into the plain function pointer GLib takes. Both signals and
    // the time limit share it.
    auto quit = +[](gpointer user) {
        g_main_loop_quit(static_cast<Run*>(user)->loop);
        return gboolean(G_SOURCE_REMOVE);
    };
    g_unix_signal_add(SIGINT, quit, r);
    g_unix_signal_add(SIGTERM, quit, r);
    // Seconds become milliseconds, so 2 gives 2000. With 0 there is no limit, and a signal or a
    // final status ends the run.
    if (o.run_for_s > 0) g_timeout_add(guint(o.run_for_s * 1000), quit, r);
}

}  // namespace

int run_virtual_pad(const Options& o) {
    if (!platform::VirtualPad::valid_spec(o.virtual_pad)) {
        std::fprintf(stderr, "halvane-endpoint: --virtual-pad %s: not SDL gamepad names\n",
                     o.virtual_pad.c_str());
        return 2;
    }
    std::string password;
    if (o.password_stdin) password = read_password();
    platform::GlibExecutor executor;
    desk::ViewerPlatform p = desk::linux_viewer_platform(executor);
    // Shared ownership, because the widget factory below keeps its own reference and may be called
    // after this point.
    auto record = std::make_shared<platform::headless::ViewRecord>();
    p.view_widget = [record] {
        return std::make_unique<platform::headless::HeadlessViewWidget>(record);
    };
    p.controllers = [] { return platform::make_sdl_controllers(); };
    p.watch_app_active = nullptr;  // the headless view's window is always the active one
    desk::zv_use_platform(p);
    Run r;
    r.executor = &executor;
    r.spec = o.virtual_pad;
    r.loop = g_main_loop_new(nullptr, FALSE);
    r.pad = platform::VirtualPad::attach(
        platform::VirtualPad::Kind::gamepad, [](uint16_t low, uint16_t high) {
            std::printf("virtual rumble low=%u high=%u\n", low, high);
            std::fflush(stdout);
        });
    const ViewerConfig config = viewer_config(o, &r, on_status, on_session, on_event);
    // Without a pad no viewer is created, and both failures take the branch below. The || there
    // keeps connect_viewer from being called with a null viewer.
    zv* v = r.pad ? zv_new(&config) : nullptr;
    if (v == nullptr || connect_viewer(zv_ep(v), o, password) != 0) {
        wipe(password);
        if (v == nullptr) std::fprintf(stderr, "halvane-endpoint: the viewer did not start\n");
        zv_free_checked(v);
        g_main_loop_unref(r.loop);
        return 2;
    }
    platform::headless::HeadlessWindow window;  // shown, key and active
    zv_show(v, &window, 0, 0, window.content.w, window.content.h);
    add_timers(&r, o);
    g_main_loop_run(r.loop);
    // Sessions handed to toggle are numbered from 1, so a pending timer cannot match 0.
    r.session = 0;  // no more presses
    zv_close(v);
    const int freed = zv_free_checked(v);
    r.pad.reset();
    g_main_loop_unref(r.loop);
    // A failed checked free outweighs the session result, so a run that had a session can still
    // end with 2.
    if (freed != 0) return 2;
    return r.was_up ? 0 : 1;
}

}  // namespace tool
