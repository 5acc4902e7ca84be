#include "desk/vte.h"

#include "desk/annexb.h"

#include <memory>

namespace desk {

// Two threads: the picture conversion and the encoding (two slices a frame) each split across both.
constexpr int kEncoderThreads = 2;

struct vte {
    std::unique_ptr<platform::VideoEncoder> session;
    vte_output_fn cb = nullptr;
    void* user = nullptr;
    GrowBuffer out;
};

// A key frame from a fresh budget takes at most 0.2 s of the average. The engine paces at twice its
// rate, so such a key frame is on the wire within about 100 ms; at a session's start (3000 kbit/s
// here, 8 Mbit/s pacing) 75 KB within 80 ms, before the viewer's rule for a first picture asks
// again (130 ms on a short link) and the engine drops what is left of it.
platform::RateLimits vte_rate_limits(int kbps) {
    const int64_t k = kbps <= 100 ? 100 : kbps;
    return {.average_bps = k * 1000,
            .limit_bytes = k * 375 / 2,
            .limit_seconds = 1,
            .key_bytes = k * 1000 / 8 / 5};
}

void vte_rate(platform::VideoEncoder& session, int kbps) {
    session.set_rate(vte_rate_limits(kbps));
}

bool vte_assemble(const platform::EncodedSample& s, GrowBuffer& out) {
    out.clear();
    if (!s.ok || s.dropped) return false;
    if (!s.not_sync) {
        if (!s.parameter_sets_known) return false;
        for (const auto& set : s.parameter_sets) {
            if (!append_annexb_unit(out, set)) return false;
        }
    }
    size_t pos = 0;
    Bytes unit;
    bool truncated = false;
    while (next_prefixed_unit(s.data, &pos, &unit, &truncated)) {
        if (!unit.empty() && !append_annexb_unit(out, unit)) return false;
    }
    return !out.empty();
}

vte* vte_new(platform::VideoBackend& backend, int width, int height, int fps, int kbps,
             vte_output_fn cb, void* user) {
    auto v = std::make_unique<vte>();
    v->cb = cb;
    v->user = user;
    platform::EncoderConfig config{.width = width,
                                   .height = height,
                                   .fps = fps,
                                   .rate = vte_rate_limits(kbps),
                                   .threads = kEncoderThreads};
    vte* self = v.get();
    v->session = backend.make_encoder(config, [self](const platform::EncodedSample& s) {
        if (vte_assemble(s, self->out) && self->cb != nullptr)
            self->cb(self->user, self->out.data(), self->out.size(), s.not_sync ? 0 : 1, s.frame,
                     s.pts_us);
    });
    if (!v->session) return nullptr;
    return v.release();
}

int vte_encode(vte* v, const platform::PixelBuffer& picture, uint32_t frame, uint64_t pts_us,
               int force_key) {
    return v->session->encode(picture, frame, pts_us, force_key != 0) == 0 ? 0 : -1;
}

void vte_set_kbps(vte* v, int kbps) {
    vte_rate(*v->session, kbps);
}

void vte_free(vte* v) {
    if (v == nullptr) return;
    v->session->flush();
    v->session.reset();
    delete v;
}

}  // namespace desk
