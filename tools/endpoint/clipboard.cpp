// halvane-endpoint's clipboard bridge and file place.
#include "clipboard.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/linux_clipboard.h"
#include "platform/pictures.h"

namespace tool {

std::unique_ptr<ToolClipboard> ToolClipboard::make(const Options& o) {
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "halvane-endpoint: --clipboard needs an X display ($DISPLAY)\n");
        return nullptr;
    }
    std::unique_ptr<ToolClipboard> c(new ToolClipboard(o));
    if (c->clip_ == nullptr) {
        std::fprintf(stderr, "halvane-endpoint: no clipboard on this display\n");
        return nullptr;
    }
    return c;
}

ToolClipboard::ToolClipboard(const Options& o) : host_(o.host) {
    desk::ClipPlatform p;
    // The bridge is given a pointer to this member, so the executor must live as long as the
    // bridge does.
    p.executor = &executor_;
    p.clipboard = [](const std::string& selection) {
        return platform::make_gtk_clipboard(selection);
    };
    p.pictures = platform::linux_pictures();
    desk::clip_use(p);  // for the offers of pictures files
    clip_ = desk::clip_new_on(p, host_ ? "ZENTRA_HOST_PASTEBOARD" : "ZENTRA_VIEW_PASTEBOARD");
    clip_allow(clip_, 1);
    // The host answers every put with "clip-set".
    clip_confirm(clip_, host_ ? 1 : 0);
    place_ = install_place(o, executor_);
}

// The installed place is cleared before the bridge is freed, which undoes what install_place set
// up.
ToolClipboard::~ToolClipboard() {
    desk::clip_set_place(nullptr);
    clip_free(clip_);
}

void ToolClipboard::on_session(zn_ep* ep, int up) {
    if (up) {
        clip_start(clip_, ep);
    } else {
        clip_stop(clip_);
    }
}

void ToolClipboard::on_clip(const char* text) {
    clip_put(clip_, text);
}

// Each side heeds one name: the host answers "clip?", the viewer takes "clip-set" as the reply to
// its put. Other names are ignored.
void ToolClipboard::on_control(const char* name, const char* value) {
    if (host_ && std::strcmp(name, "clip?") == 0) clip_ask(clip_);
    if (!host_ && std::strcmp(name, "clip-set") == 0) clip_heard(clip_, value);
}

void ToolClipboard::on_fx_offer(const zn_fx_offer_info* offer) {
    if (offer->how == 1) clip_fx_put(clip_, offer, nullptr, nullptr);
}

// The endpoint is retired before the bridge lets go of it; keep this order.
void ToolClipboard::detach(zn_ep* ep) {
    zn_ep_retire(ep, 0);
    clip_detach(clip_);
}

int ToolClipboard::run(const std::function<int()>& work) { return run_beside_glib(executor_, work); }

// Returns null when no folder was given. With "/tmp/p" fetched files go to "/tmp/p/f"; if mounting
// is asked for, "/tmp/p/m" is the mount and "/tmp/p/s" is handed to the extension starter.
std::shared_ptr<desk::place::Place> install_place(const Options& o, platform::Executor& executor) {
    if (o.place_dir.empty()) return nullptr;
    desk::place::PlaceConfig config;
    config.folder = o.place_dir;
    config.fetched = o.place_dir + "/f";
    // Without a named peer, admit keeps the default of PlaceConfig.
    if (!o.place_peer.empty()) config.admit = desk::place::peer_is(o.place_peer);
    if (o.place_mount) {
        config.mount = o.place_dir + "/m";
        config.start_extension = desk::place::extension_starter(
            o.place_peer, o.place_dir + "/s", config.fetched, config.mount);
    }
    auto place = std::make_shared<desk::place::Place>(config, executor);
    desk::place::install(place);
    return place;
}

int run_beside_glib(platform::GlibExecutor& executor, const std::function<int()>& work) {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    int result = 0;
    std::thread worker([&] {
        result = work();
        // Posted to the main loop rather than called here, because a quit made before
        // g_main_loop_run has begun would be lost.
        executor.post_main([loop] { g_main_loop_quit(loop); });
    });
    g_main_loop_run(loop);
    // The join makes the worker's write to result visible here, and ends its use of loop and the
    // captured locals before they go.
    worker.join();
    g_main_loop_unref(loop);
    return result;
}

}  // namespace tool
