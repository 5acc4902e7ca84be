#pragma once
// The host's H.264 encoder: pictures in, Annex B access units out, tuned for interactive use (no
// reordering, key frames only when asked for, a bit rate the rate controller may change at any
// time).
#include "desk/grow_buffer.h"
#include "platform/video_codec.h"

#include <cstddef>
#include <cstdint>

namespace desk {

// One access unit in Annex B form, valid only during the call. Runs on the thread that called
// vte_encode or vte_free, one frame at a time, in frame order.
using vte_output_fn = void (*)(void* user, const uint8_t* data, size_t length, int key_frame,
                               uint32_t frame, uint64_t pts_us);

struct vte;

// nullptr when the backend cannot make an encoder of that size.
vte* vte_new(platform::VideoBackend& backend, int width, int height, int fps, int kbps,
             vte_output_fn cb, void* user);
// 0 when the frame was handed to the encoder, -1 when it was refused. force_key nonzero makes it a
// key frame; the first frame of an encoder is always one.
[[nodiscard]] int vte_encode(vte* v, const platform::PixelBuffer& picture, uint32_t frame,
                             uint64_t pts_us, int force_key);
// Changes the bit rate from the next frame on. Call between frames, from the encoding thread.
void vte_set_kbps(vte* v, int kbps);
// Emits what is pending, then frees everything. Accepts nullptr.
void vte_free(vte* v);

// The rate rules: at least 100 kbit/s on average, and at most 1.5 times the average over any
// second.
platform::RateLimits vte_rate_limits(int kbps);
void vte_rate(platform::VideoEncoder& session, int kbps);

// Turns one encoder output into an Annex B access unit in out (cleared first): for a key frame
// every parameter set first, then each NAL unit of the frame, each after 00 00 00 01. The walk
// stops at a length that runs past the data. False when there is nothing to send: an error, a
// dropped frame, a key frame whose parameter sets are unknown, memory that cannot grow, or no unit
// at all.
[[nodiscard]] bool vte_assemble(const platform::EncodedSample& sample, GrowBuffer& out);

}  // namespace desk
