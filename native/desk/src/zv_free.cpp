// Freeing a viewer context: each step may refuse, and what is done stays done; the queues are
// drained before the pipeline's state goes, the view is taken down on the main thread last.
#include "zv_context.h"
#include "zv_view.h"

namespace desk {
namespace {

void stop_pads(zv* v) {
    v->pads_active = 0;
    platform::run_on_main(*v->platform.executor, [v] {
        if (v->pad_timer) v->pad_timer->stop();
        v->pad_timer.reset();
        ac_free(v->pad_client);
        v->pad_client = nullptr;
    });
}

void log_counts(zv* v) {
    const auto packets = static_cast<unsigned long long>(v->sound->packets());
    zn_log("sound", "%llu packets of sound came from the other computer%s", packets,
           packets > 0 && !v->sound->can_play() ? ", none played: no sound output here" : "");
    zn_log("input", "at most %d key(s) and %d mouse button(s) held at once", v->most_keys,
           v->most_buttons);
}

// Every job queued before runs (or is dropped with its queue); none starts after.
void drain_queues(zv* v) {
    v->present_timer->cancel();
    v->still_q->drain();
    v->decode_q->drain();
    // The timer itself stays until the view lets go of the context: the main thread may still
    // arm it (it no longer fires).
    v->still_q.reset();
    v->decode_q.reset();
    const PictureState& p = v->pic;
    if (p.blobs > 0)
        zn_log("view", "CRISP: %u still tiles without loss in %u blobs, %.1f KB", p.tiles_applied,
               p.blobs, double(p.blob_bytes) / 1024.0);
}

void release_pictures(zv* v) {
    PictureState& p = v->pic;
    p.newest.reset();
    p.composite.clear();
    p.scaled.clear();
    p.smoothed.clear();
    p.still = StillState{};
    std::lock_guard lock(v->show->mu);
    v->show->surface.reset();
}

}  // namespace

}  // namespace desk

using namespace desk;

extern "C" int zv_free_checked(zv* v) {
    if (v == nullptr) return 0;
    if (zn_ep* ep = v->ep.load(); ep != nullptr && zn_ep_retire(ep, 0) != 0) return -1;
    stop_pads(v);
    log_counts(v);
    clip_detach(v->clip);
    v->sound->stop();
    // Retired, the endpoint hands over no more video; the queues' jobs still call it, so they
    // finish before it is stopped and freed.
    drain_queues(v);
    if (zn_ep* ep = v->ep.load(); ep != nullptr) {
        const int rc =
            v->platform.stop_endpoint ? v->platform.stop_endpoint(ep) : zn_ep_stop_checked(ep);
        if (rc != 0) return -1;
        v->ep = nullptr;
    }
    clip_free(v->clip);
    v->clip = nullptr;
    v->sound.reset();
    release_pictures(v);
    // Main-thread jobs still on their way find the view without a context and do nothing.
    platform::run_on_main(*v->platform.executor, [v] {
        v->view->set_session(nullptr);
        v->view->widget().detach();
    });
    vtd_free(v->decoder);
    auto view = std::move(v->view);
    delete v;
    return 0;
}
