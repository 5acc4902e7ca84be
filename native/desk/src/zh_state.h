#pragma once
// The host context's record, shared by the files that implement its parts: the endpoint, the
// start record's copies, capture and encoding, the session switches, input state, drops, the
// agent state and the queues. Fields marked "engine thread" are touched only there (callbacks run
// with the endpoint lock held); the rest say where they live.
#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "agent_layout.h"
#include "agent_state.h"
#include "desk/clip.h"
#include "desk/game_watch.h"
#include "desk/host_platform.h"
#include "desk/vte.h"
#include "desk/zh.h"
#include "host_owner.h"

namespace desk {

class HostCapture;

// The picture and the display it shows: set by capture on the main queue, read by the input path
// on the engine thread.
struct CaptureGeometry {
    int width = 0;  // picture, pixels
    int height = 0;
    platform::ScreenRect display;  // screen pixels
};

// Input injection (engine thread).
struct HostInputState {
    uint8_t key_down[256] = {};
    int32_t held[6] = {};  // by viewer button 1..5
    uint8_t mods =
        0;  // held modifiers as the HID modifier byte (bit 0 left control .. 7 right GUI)
    uint64_t last_press_us = 0;
    int32_t last_button = 0;
    int32_t click_count = 0;
    double last_press_x = 0, last_press_y = 0;
    double x = 0, y = 0;  // the pointer, screen pixels
};

// Sound encoding (sound queue).
struct HostSound {
    static constexpr int kFrames = 24000;
    uint64_t session = 0;
    std::unique_ptr<platform::SoundEncoder> encoder;  // null: no sound is sent
    float buffer[kFrames * 2] = {};
    int32_t fill = 0;
    int64_t position = -1;
    int64_t base = 0;
};

}  // namespace desk

struct zh {
    desk::HostPlatform platform;

    // Endpoint; null after a successful stop of it.
    zn_ep* ep = nullptr;

    // Copies of the start records.
    HostConfig config{};  // its texts are not kept: name, version and these copies are
    std::string rv_host;
    std::string state_dir;
    RequestQueueConfig queue{};
    bool have_queue = false;
    zn_admission_fn admission = nullptr;
    void* admission_user = nullptr;
    char name[64] = {};
    char version[32] = {};

    // Capture and video encoding.
    std::unique_ptr<desk::HostCapture> capture;
    std::shared_ptr<desk::HostOwner> owner;
    std::shared_ptr<desk::HostEpoch> encoder_epoch;  // capture queue
    uint64_t encoder_generation = 0;                 // capture queue
    desk::vte* encoder = nullptr;                    // capture queue
    // An encoder opened for a stream while its first picture is grabbed (prepared_mu).
    struct PreparedEncoder {
        uint64_t generation = 0;
        int width = 0, height = 0;
        std::shared_ptr<desk::HostEpoch> epoch;
        std::future<desk::vte*> made;
    };
    std::mutex prepared_mu;
    std::unique_ptr<PreparedEncoder> prepared;
    std::mutex geometry_mu;
    desk::CaptureGeometry geometry;

    // Session switches.
    std::atomic<int32_t> capture_on{0};
    std::atomic<int32_t> key_frame_wanted{0};
    std::atomic<int32_t> target_kbps{3000};
    std::atomic<int32_t> rate_changed{0};
    std::atomic<int32_t> input_off{0};
    std::atomic<int32_t> clipboard_off{0};
    std::atomic<int32_t> video_paused{0};
    std::atomic<int32_t> display_index{0};
    std::atomic<int32_t> display_count{0};

    // Test switches, read once at start.
    int32_t input_dry_run = 0;
    int32_t fx_live = 0;
    int32_t layout_dry_run = 0;
    int32_t capture_self = 0;
    int32_t test_tone = 0;

    clip_mac* clip = nullptr;
    desk::HostSound sound;  // sound queue

    uint32_t frame_counter = 0;  // capture queue
    std::atomic<uint64_t> identity_us{0};

    desk::HostInputState input;  // engine thread

    // Drops and drags out of the picture.
    std::shared_ptr<platform::SerialQueue> drop_queue;
    int64_t drag_change_count = 0;  // main thread
    std::unique_ptr<platform::Clipboard> drag_board;  // main thread, made when first needed
    std::atomic<int32_t> drag_out{0};

    // Agent: the state under the agent lock, its queue, and the pointer the host last posted.
    std::mutex agent_lock;
    desk::ah_state agent;
    std::shared_ptr<platform::SerialQueue> agent_queue;
    std::atomic<uint64_t> agent_pointer_us{0};
    std::atomic<int32_t> agent_pointer_x{0}, agent_pointer_y{0};  // screen pixels
    // The agent watch: the running timer's number (0: none), the numbers given so far (main
    // thread), and the "layout-set" that waits for its switch (agent lock).
    std::atomic<uint64_t> agent_timer{0};
    uint64_t agent_timers = 0;
    desk::LayoutPending layout_pending;

    // The game watch's queue and pointer state, the front application's texts.
    std::shared_ptr<platform::SerialQueue> game_queue;
    std::atomic<int32_t> pointer_held{0};  // written by the game watch
    desk::GameWatch game;                  // game queue
    uint64_t game_timer = 0;               // game queue: the running timer's number, 0 for none

    // Focused field.
    std::shared_ptr<platform::SerialQueue> field_queue;
    std::atomic<int32_t> field_pending{0};
    int32_t field_self = 0;
};

namespace desk {

// The host's log line (tag "host", "input", "video", ...).
void host_log(zh* h, const char* tag, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

uint64_t host_now_us(zh* h);

// Runs block as a host job on the queue, or on the main thread.
void host_async(zh* h, platform::SerialQueue& queue, HostBlock block);
void host_main(zh* h, HostBlock block);

}  // namespace desk
