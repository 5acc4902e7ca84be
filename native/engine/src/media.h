#pragma once
// The media channels. Video: the host cuts frames into fragments with XOR parity and answers key-frame
// asks; the viewer reassembles, delivers whole frames strictly in order, and asks for a key
// frame when the picture stalls. Engine thread or API caller, endpoint lock held.
#include <cstddef>
#include <cstdint>

#include "reassembly.h"

struct zn_ep;

namespace zn {

// The viewer's delivery state; reset with every session.
struct VideoRx {
    Reassembly slots;
    uint32_t next_id;  // next frame to deliver, valid once started
    bool started;
    bool waiting;  // a key frame was asked for; the picture is frozen until one comes
    uint32_t ask_from;
    uint32_t last_shown;
    uint64_t ask_sent_us;
    uint64_t recovery_start_us;
    double frag_gap_us;  // smoothed smallest spacing of a frame's fragments; 0 = unknown
};

// Every slot emptied and its buffer freed; delivery state back to the start.
void video_rx_reset(VideoRx& v);

// Viewer: a video fragment frame carried by packet pn.
void on_video_frame(zn_ep* ep, const uint8_t* body, size_t len, uint64_t pn, uint64_t now);
// Viewer: in-order delivery, then the stall rules. Runs after every fragment and every turn.
void video_deliver(zn_ep* ep, uint64_t now);

// Host: a key-frame ask frame (type 8).
void on_key_ask_frame(zn_ep* ep, const uint8_t* body, size_t len, uint64_t now);
// Host: queues every data and parity fragment of one frame; -1 without a session or when the
// frame needs more than 4000 fragments.
int send_video(zn_ep* ep, const uint8_t* data, size_t len, uint32_t frame_id, uint8_t flags,
               uint32_t recover_from, uint64_t capture_us, uint64_t now);
// Parity group count for n data fragments at ratio r (0 = no parity).
uint32_t parity_groups(double r, uint32_t n);

// Audio (frame type 2): the host queues, the viewer hands each frame on.
void on_audio_frame(zn_ep* ep, const uint8_t* body, size_t len);

// Viewer, each turn of a session: NACKs, reports, then video delivery.
void media_timers(zn_ep* ep, uint64_t now);

}  // namespace zn
