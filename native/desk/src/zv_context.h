#pragma once
// The viewer context's record, shared by the files that make up the viewer. Fields are grouped by
// the thread that owns them; "atomic" fields are read from several threads.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "desk/clip.h"
#include "desk/jitter_buffer.h"
#include "desk/sound_player.h"
#include "desk/key_state.h"
#include "desk/picture_ops.h"
#include "desk/vtd.h"
#include "desk/zv.h"
#include "desk/zv_platform.h"
#include "still_state.h"
#include "zv_input.h"
#include "zv_links.h"
#include "zv_timers.h"

namespace desk {

class ZVView;

inline constexpr const char* kDecodeQueue = "app.halvane.desktop.decode";
inline constexpr const char* kStillQueue = "app.halvane.desktop.crisp";

// The newest surface on its way to the main thread: only the newest waits, and only one job.
struct ShowSlot {
    std::mutex mu;
    std::shared_ptr<const platform::Picture> surface;
    int picture_w = 0;
    int picture_h = 0;
    bool posted = false;
};

// The picture pipeline's state; the decode queue alone touches it.
struct PictureState {
    std::shared_ptr<const platform::Picture> newest;
    uint64_t arrived_us = 0;  // of the newest picture; 0 before the first
    double mean_scale_us = 0;
    bool pause_mode = false;  // scale and smooth only once the picture pauses
    int scale_logs = 0;
    int colour_logs = 0;
    uint64_t colour_hash = 0;
    SurfacePool composite, scaled, smoothed;
    StillState still;
    uint32_t tiles_applied = 0;
    uint32_t blobs = 0;
    uint64_t blob_bytes = 0;
};

// What the host put on its clipboard while an agent drives the viewer: kept for the agent
// instead of the local clipboard.
struct AgentClip {
    int kind = 0;  // 0 none, 1 text, 2 pictures only, 3 files (text: the offer JSON)
    std::string text;
    uint32_t offer = 0;
    bool fresh = false;
    uint64_t changes = 0;
};

}  // namespace desk

struct zv {
    std::atomic<zn_ep*> ep{nullptr};

    // Game controllers.
    std::mutex pad_mu;
    desk::PadBlock pads;
    desk::AcClient* pad_client = nullptr;         // main thread
    std::shared_ptr<desk::MainTicker> pad_timer;  // main thread
    std::atomic<uint64_t> pad_key{0};
    std::atomic<int32_t> input_allowed{0};
    std::atomic<int32_t> pads_active{0};
    std::atomic<int32_t> pad_owned{0};
    std::atomic<uint64_t> connected_device{0};
    std::atomic<uint64_t> announced_key{0};

    ViewerConfig config{};
    char name[64] = {};
    // The endpoint reads these for its whole life; the application's need only last until
    // zv_new returns.
    std::string rendezvous_host;
    std::string state_dir;
    desk::ViewerPlatform platform;

    desk::vtd* decoder = nullptr;
    std::shared_ptr<platform::SerialQueue> decode_q;
    std::shared_ptr<desk::ZVView> view;

    desk::KeyState keys{};  // input capture, main thread

    // Picture pipeline.
    desk::PictureState pic;  // decode queue
    std::atomic<int32_t> decoded_w{0}, decoded_h{0};
    std::atomic<int32_t> target_w{0}, target_h{0};  // written by the view
    std::atomic<int32_t> smoothing{0};
    std::shared_ptr<desk::QueueTimer> present_timer;
    std::shared_ptr<platform::SerialQueue> still_q;
    std::shared_ptr<desk::ShowSlot> show = std::make_shared<desk::ShowSlot>();
    int reported_w = 0, reported_h = 0;  // the last "size" event, main thread

    // Session.
    std::atomic<int32_t> session_up{0};
    std::atomic<uint64_t> generation{0};
    std::atomic<uint64_t> pictures_shown{0};
    std::atomic<uint64_t> last_picture_us{0};
    std::atomic<uint64_t> agent_word{0};

    // The agent's clipboard record and the host's last "clip-set" text.
    std::mutex agent_mu;
    char clip_set[64] = {};
    bool clip_set_fresh = false;
    desk::AgentClip agent_clip;
    bool agent_fresh = false;  // the flag the agent last gave

    // Input counters.
    int most_keys = 0;
    int most_buttons = 0;
    uint64_t last_local_input_us = 0;
    uint64_t last_local_input_word = 0;
    desk::InputMarks input;  // main thread

    // Settings.
    std::atomic<int32_t> view_only{0};
    std::atomic<int32_t> clipboard_local{1};
    std::atomic<int32_t> clipboard_host{0};
    std::atomic<int32_t> game_mouse{1};
    std::atomic<int32_t> host_mouse_mode{0};
    std::atomic<int32_t> mouse_held{0};
    std::atomic<int32_t> scroll_milli{1000};
    std::atomic<int32_t> fx_live{-1};

    // Clipboard and sound.
    clip_mac* clip = nullptr;
    std::unique_ptr<desk::SoundPlayer> sound;

    // The host's wallpaper blob.
    std::mutex blob_mu;
    std::vector<uint8_t> wallpaper;
};

namespace desk {

// Hands an event to the embedder, when it asked for them.
inline void zv_emit(zv* v, const char* name, const char* value) {
    if (v->config.event_cb != nullptr) v->config.event_cb(v->config.user, name, value);
}
inline void zv_emit(zv* v, const char* name, const std::string& value) {
    zv_emit(v, name, value.c_str());
}

// Endpoint callbacks (engine thread).
void zv_on_status(void* user, uint32_t code, const char* text);
void zv_on_session(void* user, int up);
void zv_on_video(void* user, const VideoFrame* frame);
void zv_on_audio(void* user, const uint8_t* data, int length, uint32_t seq, int64_t local_us);
void zv_on_control(void* user, const char* name, const char* value);
void zv_on_clip(void* user, const char* text);
void zv_on_blob(void* user, int kind, const uint8_t* data, size_t length);
void zv_on_fx_offer(void* user, const zn_fx_offer_info* offer);
void zv_on_fx_sent(void* user, uint32_t offer_id, uint64_t served, uint64_t total);

// The pipeline (decode queue unless said otherwise).
void zv_on_picture(void* user, const std::shared_ptr<const platform::Picture>& picture,
                   uint32_t frame);
void zv_present(zv* v, bool urgent);
// Queues a still-tile blob's decoding (engine thread).
void zv_queue_still_blob(zv* v, const uint8_t* data, size_t length);

// True when `view` still belongs to `v` (main thread).
bool zv_owns_view(const zv* v, const ZVView& view);
// Runs `job` on the main thread only while the view still belongs to `v`.
void zv_post_view(zv* v, std::function<void(ZVView&)> job);

uint64_t zv_now_us(const zv* v);

}  // namespace desk
