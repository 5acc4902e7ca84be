// Making a viewer context: its parts in order, the endpoint last, and the way back when a step
// fails.
#include <cstring>
#include <mutex>
#include <optional>

#include "platform/keys.h"
#include "platform/test_switches.h"
#include "zv_context.h"
#include "zv_view.h"

namespace desk {
namespace {

constexpr uint32_t kWaitBudgetS = 315;  // the largest the endpoint accepts
// Pads are looked at every 16 ms, which is about 62 times a second.
constexpr uint64_t kPadPeriodUs = 16'000;

std::mutex g_platform_mu;
std::optional<ViewerPlatform> g_platform;

// Hands out a copy taken under the lock, so zv_new works with one consistent platform even if
// zv_use_platform replaces it meanwhile.
std::optional<ViewerPlatform> current_platform() {
    std::lock_guard lock(g_platform_mu);
    return g_platform;
}

// Copies the caller's strings into the context and points the stored config at those copies, so it
// does not depend on the caller's strings afterwards. A missing host or state directory stays null
// in the config instead of turning into an empty string, and a missing name becomes "Mac".
void copy_config(zv* v, const ViewerConfig& c) {
    v->config = c;
    const char* name = c.name != nullptr ? c.name : "Mac";
    std::strncpy(v->name, name, sizeof v->name - 1);
    v->rendezvous_host = c.rendezvous_host != nullptr ? c.rendezvous_host : "";
    v->state_dir = c.state_dir != nullptr ? c.state_dir : "";
    v->config.name = v->name;
    v->config.rendezvous_host = c.rendezvous_host != nullptr ? v->rendezvous_host.c_str() : nullptr;
    v->config.state_dir = c.state_dir != nullptr ? v->state_dir.c_str() : nullptr;
}

// An output is requested only once there is a decoder to feed it. The player is made either way,
// perhaps with null parts, because zv_sound dereferences it without a check.
void make_sound(zv* v) {
    std::unique_ptr<platform::SoundDecoder> decoder;
    std::unique_ptr<platform::SoundOutput> output;
    if (v->platform.sound_decoder) decoder = v->platform.sound_decoder();
    if (decoder && v->platform.sound_output) output = v->platform.sound_output();
    v->sound = std::make_unique<SoundPlayer>(std::move(decoder), std::move(output),
                                             platform::test_switch_set("ZENTRA_SILENT"));
}

// The view on the main thread, given to the context and hidden until zv_show.
bool make_view(zv* v) {
    // v->view is read right after this call, so the job has to be finished by the time run_on_main
    // returns.
    platform::run_on_main(*v->platform.executor, [v] {
        auto widget = v->platform.view_widget();
        // Without a widget v->view stays null, which make_view reports as failure and zv_new
        // answers by unmaking the context.
        if (!widget) return;
        auto view = std::make_shared<ZVView>(std::move(widget));
        view->set_session(v);
        view->widget().set_visible(false);
        add_view(view);
        static std::once_flag layout_watch;
        // The layout watch is started once per process, however many viewers are made.
        std::call_once(layout_watch, start_layout_watch);
        v->view = std::move(view);
    });
    return v->view != nullptr;
}

// The host, directory and name pointers lead into the context itself, so copy_config must have run
// before this. Every callback gets the context back as its user pointer.
EndpointConfig endpoint_config(zv* v) {
    EndpointConfig c{};
    c.role = ZN_ROLE_VIEWER;
    c.rv_host = v->config.rendezvous_host;
    c.rv_port = uint32_t(v->config.rendezvous_port);
    c.state_dir = v->config.state_dir;
    c.name = v->name;
    c.route_mode = v->config.mode;
    c.user = v;
    c.on_status = zv_on_status;
    c.on_session = zv_on_session;
    c.on_video = zv_on_video;
    c.on_audio = zv_on_audio;
    c.on_control = zv_on_control;
    c.on_clip = zv_on_clip;
    c.on_blob = zv_on_blob;
    c.on_fx_offer = zv_on_fx_offer;
    c.on_fx_sent = zv_on_fx_sent;
    return c;
}

void start_pads(zv* v) {
    platform::run_on_main(*v->platform.executor, [v] {
        v->pad_client = ac_new(v);
        // The ticker holds the view weakly, so the timer does not keep it alive, and a tick does
        // nothing once the view is gone or its session has been cleared.
        std::weak_ptr<ZVView> weak = v->view;
        v->pad_timer = std::make_shared<MainTicker>(*v->platform.executor, kPadPeriodUs, [weak] {
            auto view = weak.lock();
            if (view && view->session() != nullptr) zv_pad_update(view->session());
        });
        v->pad_timer->start();
    });
}

// Undoes everything zv_new made before the endpoint; the view is taken down on the main thread.
void unmake(zv* v) {
    if (v->view) {
        platform::run_on_main(*v->platform.executor, [v] {
            // With the session cleared, jobs still waiting from zv_post_view fail their ownership
            // check and are dropped.
            v->view->set_session(nullptr);
            v->view->widget().detach();
        });
    }
    // The timer's callback uses the context, so it is cancelled before the queues and the context
    // go.
    if (v->present_timer) v->present_timer->cancel();
    v->present_timer.reset();
    v->decode_q.reset();
    v->still_q.reset();
    vtd_free(v->decoder);
    clip_free(v->clip);
    v->sound.reset();
    // Moved into a local so that this reference to the view is dropped after the context has been
    // deleted.
    auto view = std::move(v->view);
    delete v;
}

}  // namespace

void zv_use_platform(const ViewerPlatform& platform) {
    std::lock_guard lock(g_platform_mu);
    g_platform = platform;
}

uint64_t zv_pictures_shown(const zv* v) {
    return v->pictures_shown.load();
}

const SoundPlayer& zv_sound(const zv* v) {
    return *v->sound;
}

uint64_t zv_now_us(const zv* v) {
    return v->platform.executor->clock().now_us();
}

}  // namespace desk

using namespace desk;

extern "C" zv* zv_new(const ViewerConfig* config) {
    auto platform = current_platform();
    // All of these are used further down without another check, so they are tested before anything
    // is allocated.
    if (config == nullptr || !platform || platform->executor == nullptr ||
        platform->video == nullptr || !platform->view_widget) {
        zn_log("view", "a viewer needs its configuration and a platform");
        return nullptr;
    }
    auto* v = new (std::nothrow) zv;
    if (v == nullptr) return nullptr;
    v->platform = *platform;
    copy_config(v, *config);
    kb_init(v->keys, platform::kOsLinux);
    v->clip = clip_new("ZENTRA_VIEW_PASTEBOARD");
    make_sound(v);
    v->decoder = vtd_new(*v->platform.video, zv_on_picture, v);
    v->decode_q = v->platform.executor->make_queue(kDecodeQueue);
    v->still_q = v->platform.executor->make_queue(kStillQueue);
    // A late present runs on the decode queue and counts as urgent, so it gets the full scaling
    // and smoothing.
    v->present_timer = std::make_shared<QueueTimer>(v->decode_q, [v] { zv_present(v, true); });
    if (!make_view(v)) {
        unmake(v);
        return nullptr;
    }
    const EndpointConfig ec = endpoint_config(v);
    // The platform may supply its own way to start an endpoint, otherwise the built-in one is
    // used. Null from either means failure, and unmake then has no endpoint to stop.
    zn_ep* ep = v->platform.start_endpoint ? v->platform.start_endpoint(ec) : zn_ep_start(&ec);
    if (ep == nullptr) {
        unmake(v);
        return nullptr;
    }
    v->ep = ep;
    zn_ep_set_wait_budget(ep, kWaitBudgetS);
    start_pads(v);
    return v;
}
