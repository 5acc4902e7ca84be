#pragma once
// The clipboard bridge's state, shared by the bridge handle and the main-thread work it queues.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "desk/clip.h"

namespace desk::clip {

struct Core : std::enable_shared_from_this<Core> {
    platform::Executor* executor = nullptr;
    std::shared_ptr<platform::Pictures> pictures;

    // Any thread.
    std::atomic<uint32_t> allowed{0};
    std::atomic<int32_t> held{0};
    std::atomic<uint32_t> confirm{0};
    std::atomic<zn_ep*> endpoint{nullptr};
    std::atomic<zn_ep*> last_endpoint{nullptr};  // the place is told again at detach
    std::atomic<uint32_t> sent_hash{0};
    std::atomic<uint64_t> sent_at{0};
    std::atomic<bool> reading{false};    // a look's read is under way
    std::atomic<uint64_t> timer_gen{0};  // a tick of another generation does nothing
    std::shared_ptr<platform::SerialQueue> ticks;

    // The watch. `use` is held by main-thread work while it reads `dead` and `ep` and calls the
    // endpoint, and by clip_detach while it ends the watch, so that nothing of the bridge calls
    // the endpoint once detach returns.
    std::recursive_mutex use;
    bool dead = false;
    zn_ep* ep = nullptr;  // the session's endpoint, on the main thread's side
    // Main thread only.
    std::unique_ptr<platform::Clipboard> board;
    int64_t seen = 0;
    std::string status;  // the last "clip-set" value sent

    uint64_t now_us() const { return executor->clock().now_us(); }
    // Runs `job` on the main thread with `use` held, unless the watch is dead or has no endpoint.
    template <typename Job>
    void on_main_live(Job job) {
        executor->post_main([self = shared_from_this(), job = std::move(job)]() mutable {
            std::lock_guard hold(self->use);
            if (self->dead || self->ep == nullptr) return;
            job(*self);
        });
    }
    // Sends "clip-set" with `value` when confirming (main thread, `use` held, with an endpoint).
    void acknowledge(const std::string& value);
};

// Main thread, `use` held: starts the poll timer of generation `gen` (500 ms period).
void arm_timer(Core& core, uint64_t gen);
// Main thread: looks at the clipboard; true when a read of a new copy started.
bool look(Core& core);

// A thing list for an offer: the things, what they point to, and what the log line counts.
struct Things {
    struct Item {
        uint32_t kind = ZN_FX_FILE;
        std::string path;
        std::string name;
        uint64_t size = 0;
        zn_fx_make_fn make = nullptr;
        void* arg = nullptr;
        zn_fx_release_fn release = nullptr;
    };
    std::vector<Item> items;
    int files = 0;
    int folders = 0;
    uint64_t bytes = 0;
};
inline constexpr size_t kMaxThings = 4096;
// The things of copied paths, at most `limit` (folders and files with their sizes).
void things_from_files(const std::vector<platform::ClipFile>& files, size_t limit, Things& out);
// Adds the picture "image.png", made PNG when pulled.
void add_picture(Things& out, std::vector<uint8_t> bytes, bool convert,
                 std::shared_ptr<platform::Pictures> pictures);
// Offers and announces; withdraws when the announcement fails. The offer id, or 0. The items'
// picture arguments belong to the engine afterwards.
uint32_t offer_and_announce(zn_ep* ep, Things& things, int how, const std::string& text, int x,
                            int y);

}  // namespace desk::clip

struct clip_mac {
    std::shared_ptr<desk::clip::Core> core;
};

namespace desk::clip {

// The process's bridge platform.
const ClipPlatform& process_platform();
std::shared_ptr<const ClipPlace> place();

}  // namespace desk::clip
