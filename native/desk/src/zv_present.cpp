// Presenting the newest picture: still tiles pasted over it, scaled to the size the view asked
// for, smoothed, and handed to the view on the main thread.
#include <cstdio>

#include "zv_context.h"
#include "zv_view.h"

namespace desk {
namespace {

constexpr double kPauseOnUs = 16'000;  // scaling slower than a frame: only once it pauses
// The gap between the two limits stops the mode from flipping back and forth: a mean of 12 ms
// keeps whichever mode is current.
constexpr double kPauseOffUs = 10'000;
constexpr int kScaleLogs = 3;

using Surface = std::shared_ptr<const platform::Picture>;

// Pastes the still tiles onto a copy, leaving the decoded picture untouched. When the tiles do not
// fit this size, or no buffer can be had, the source is passed on as it is.
Surface composite(zv* v, const Surface& src) {
    PictureState& s = v->pic;
    if (!s.still.can_paste(src->width, src->height)) return src;
    auto dst = s.composite.take(src->width, src->height);
    if (!dst) return src;
    copy_picture(*src, *dst);
    s.still.paste(dst->bgra.data(), size_t(dst->stride));
    return dst;
}

void note_scaling(zv* v, const platform::Picture& src, const platform::Picture& dst,
                  double elapsed_us) {
    PictureState& s = v->pic;
    // A running mean in which the newest time weighs a fifth: 10 ms followed by 20 ms gives 12 ms.
    // Zero means no sample yet, so the first time is taken whole.
    s.mean_scale_us = s.mean_scale_us == 0 ? elapsed_us : 0.8 * s.mean_scale_us + 0.2 * elapsed_us;
    const bool pause = s.pause_mode ? s.mean_scale_us > kPauseOffUs : s.mean_scale_us > kPauseOnUs;
    if (pause != s.pause_mode) {
        s.pause_mode = pause;
        zn_log("view", "scaling the picture takes %.1f ms here: %s", s.mean_scale_us / 1000,
               pause ? "finely once it pauses" : "finely every frame");
    }
    if (s.scale_logs < kScaleLogs) {
        ++s.scale_logs;
        zn_log("view", "the picture %dx%d scaled to %dx%d for the window (box) in %.1f ms",
               src.width, src.height, dst.width, dst.height, elapsed_us / 1000);
    }
}

// Each way out that does not scale returns the source, so a failure costs sharpness at most and
// the picture is still shown.
Surface scale(zv* v, const Surface& src, int picture_w, int picture_h) {
    const int tw = v->target_w.load(), th = v->target_h.load();
    if (tw <= 0 || th <= 0 || (tw == picture_w && th == picture_h)) return src;
    auto dst = v->pic.scaled.take(tw, th);
    if (!dst) return src;
    const uint64_t start = zv_now_us(v);
    const bool ok = v->platform.scale ? v->platform.scale(*src, *dst) : scale_box(*src, *dst);
    if (!ok) return src;
    note_scaling(v, *src, *dst, double(zv_now_us(v) - start));
    return dst;
}

Surface smooth(zv* v, const Surface& src) {
    const int weight = v->smoothing.load();
    if (weight <= 0) return src;
    auto dst = v->pic.smoothed.take(src->width, src->height);
    if (!dst || !smooth_picture(*src, *dst, weight)) return src;
    return dst;
}

// The main thread's half: the newest surface waiting becomes the view's contents.
void show_newest(zv* v, const std::shared_ptr<ShowSlot>& slot, ZVView& view) {
    Surface surface;
    int pw, ph;
    {
        // The surface is taken and posted is cleared under one lock, so a picture arriving
        // afterwards posts a job of its own.
        std::lock_guard lock(slot->mu);
        surface = std::move(slot->surface);
        slot->posted = false;
        pw = slot->picture_w;
        ph = slot->picture_h;
    }
    if (!surface) return;
    view.widget().set_contents(surface);
    view.set_sizes(pw, ph, surface->width, surface->height);
    // The callback hears the picture's own size, not the scaled surface's, and only when it
    // differs from the last one reported.
    if (v->config.event_cb == nullptr || (pw == v->reported_w && ph == v->reported_h)) return;
    v->reported_w = pw;
    v->reported_h = ph;
    char text[32];
    std::snprintf(text, sizeof text, "%dx%d", pw, ph);
    v->config.event_cb(v->config.user, "size", text);
}

void post_to_view(zv* v, Surface surface, int picture_w, int picture_h) {
    const auto& slot = v->show;
    std::lock_guard lock(slot->mu);
    slot->surface = std::move(surface);
    slot->picture_w = picture_w;
    slot->picture_h = picture_h;
    // At most one job waits at a time. A newer surface replaces the one in the slot, so a slow
    // main thread skips pictures instead of queueing them.
    if (slot->posted) return;
    slot->posted = true;
    zv_post_view(v, [v, slot](ZVView& view) { show_newest(v, slot, view); });
}

}  // namespace

// Works on v->pic without a lock, so it belongs on the decode queue. A present that is not urgent
// skips scaling and smoothing and hands over the picture at its own size.
void zv_present(zv* v, bool urgent) {
    const Surface newest = v->pic.newest;
    if (!newest) return;
    Surface src = composite(v, newest);
    if (urgent) {
        src = scale(v, src, newest->width, newest->height);
        src = smooth(v, src);
    }
    post_to_view(v, std::move(src), newest->width, newest->height);
}

}  // namespace desk
