// The picture's road in: the engine thread splits off the still-tile prefix and hands the access
// unit to the decode queue, which keeps the tile marks, decodes and takes each new picture.
#include <cstdio>
#include <new>
#include <optional>

#include "desk/h264_sps.h"
#include "zv_context.h"

namespace desk {
namespace {

constexpr uint64_t kPauseGapUs = 40'000;      // pictures closer than this are a moving stream
constexpr uint64_t kPausePresentUs = 60'000;  // the fine picture once the stream pauses
constexpr int kColourLogs = 20;

void decode_job(zv* v, uint32_t frame, const std::vector<uint8_t>& unit,
                const std::vector<uint16_t>* changed) {
    zn_ep* ep = v->ep.load();
    if (v->pic.still.on_frame(frame, changed)) zn_ep_send_control(ep, "crisp-reset", "1");
    if (vtd_decode(v->decoder, unit.data(), unit.size(), frame) != 0) {
        zn_ep_request_recovery(ep, frame);
    } else {
        zn_ep_frame_displayed(ep, frame);
    }
}

void log_colours(zv* v, const platform::Picture& p, uint32_t frame) {
    PictureState& s = v->pic;
    const uint64_t hash = uint64_t(p.matrix) * 2 + (p.full_range ? 1 : 0) + 1;
    if (hash == s.colour_hash) return;
    s.colour_hash = hash;
    if (s.colour_logs >= kColourLogs) return;
    ++s.colour_logs;
    char text[160];
    std::snprintf(text, sizeof text, "%s matrix, %s range", matrix_name(p.matrix),
                  p.full_range ? "full" : "video");
    zn_log("view", "frame %u: the picture's colour space is %.120s", frame, text);
}

}  // namespace

void zv_on_video(void* user, const VideoFrame* f) {
    auto* v = static_cast<zv*>(user);
    std::span<const uint8_t> bytes(f->data, f->length);
    std::optional<std::vector<uint16_t>> changed;
    if (f->flags & kVideoFlagPrefix) {
        VideoPrefix prefix;
        if (!read_video_prefix(bytes, &prefix)) {
            zn_ep_request_recovery(v->ep.load(), f->frame_id);
            return;
        }
        if (prefix.has_list) changed = std::move(prefix.changed);
        bytes = bytes.subspan(prefix.unit_offset);
    }
    std::vector<uint8_t> unit;
    try {
        unit.assign(bytes.begin(), bytes.end());
    } catch (const std::bad_alloc&) {
        return;  // dropped without a key-frame ask: the next frames may still fit
    }
    v->decode_q->post(
        [v, frame = f->frame_id, unit = std::move(unit), changed = std::move(changed)] {
            decode_job(v, frame, unit, changed ? &*changed : nullptr);
        });
}

void zv_on_picture(void* user, const std::shared_ptr<const platform::Picture>& p, uint32_t frame) {
    auto* v = static_cast<zv*>(user);
    v->decoded_w = p->width;
    v->decoded_h = p->height;
    // A picture without pixels (a stand-in decoder's) has a size and nothing to show.
    if (p->bgra.empty()) return;
    log_colours(v, *p, frame);
    PictureState& s = v->pic;
    s.still.on_picture(p->width, p->height, frame);
    s.newest = p;
    ++v->pictures_shown;
    const uint64_t now = zv_now_us(v);
    v->last_picture_us = now;
    const bool urgent = s.arrived_us == 0 || now - s.arrived_us > kPauseGapUs || !s.pause_mode;
    s.arrived_us = now;
    zv_present(v, urgent);
    if (!urgent) v->present_timer->arm(kPausePresentUs);
}

}  // namespace desk
