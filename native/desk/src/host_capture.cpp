// Starting, stopping and restarting the host's screen stream and sound capture.
#include "host_capture.h"

#include <algorithm>

#include "host_media.h"
#include "host_owner.h"
#include "host_parts.h"
#include "zh_state.h"

namespace desk {

// One started capture. The stream and the sound are null while the start is still under way, and
// destroying the object ends both.
struct HostCapture::Running {
    uint64_t epoch = 0;
    uint64_t generation = 0;
    std::unique_ptr<platform::ScreenStream> stream;
    std::unique_ptr<platform::SoundCapture> sound;
};

HostCapture::HostCapture(std::shared_ptr<HostOwner> owner,
                         std::shared_ptr<platform::Executor> executor)
    : owner_(std::move(owner)),
      executor_(std::move(executor)),
      queue_(executor_->make_queue("app.halvane.desktop.capture")),
      sound_queue_(executor_->make_queue("app.halvane.desktop.sound")) {}

HostCapture::~HostCapture() {
    stop();
}

void sort_displays(std::vector<platform::DisplayInfo>& displays) {
    std::stable_sort(displays.begin(), displays.end(),
                     [](const platform::DisplayInfo& a, const platform::DisplayInfo& b) {
                         // When exactly one of the two is the main display, it goes first wherever
                         // it lies: a main display at x 1920 comes before another at x 0.
                         if (a.primary != b.primary) return a.primary;
                         if (a.bounds.x != b.bounds.x) return a.bounds.x < b.bounds.x;
                         return a.bounds.y < b.bounds.y;
                     });
}

PictureSize picture_size(int display_width, int display_height, int max_width) {
    const int m = max_width < 1 ? 1920 : max_width;
    // Only ever shrinks: 2560x1440 with a limit of 1920 has a scale of 0.75 and gives 1920x1080,
    // while a narrower display keeps its size.
    const double scale = display_width > m ? double(m) / display_width : 1.0;
    const int w = static_cast<int>(scale * display_width);
    const int h = static_cast<int>(scale * display_height);
    // Clearing the lowest bit rounds down to even, so 1365x767 becomes 1364x766.
    return {w & ~1, h & ~1};
}

uint64_t HostCapture::running_generation() {
    std::lock_guard hold(mu_);
    return running_ ? running_->generation : 0;
}

void HostCapture::stop() {
    // Raised even when nothing is running, since a start may still be waiting for its main-thread
    // turn. That turn then finds another number and gives up.
    ++generation_;
    std::unique_ptr<Running> old;
    {
        std::lock_guard hold(mu_);
        old = std::move(running_);
    }
    // The stream and sound capture stop as `old` goes, outside the lock: a frame callback that is
    // running may be waiting for it.
}

// queue() and sound_queue() dereference these pointers, so neither may be called afterwards.
void HostCapture::drop_queues() {
    queue_.reset();
    sound_queue_.reset();
}

void HostCapture::start_with_width(zh* h, int width) {
    stop();
    // Read after stop() has raised it, so this number belongs to this start alone until the next
    // stop.
    const uint64_t g = generation_;
    const uint64_t e = session_epoch_;
    if (e == 0) return;
    std::vector<platform::DisplayInfo> displays;
    std::string why = "no screen source";
    // Without a screen source the call is skipped and why keeps its first text, which
    // content_ready logs.
    const bool ok = h->platform.screen && h->platform.screen->displays(&displays, &why);
    // The rest runs on a later main-thread turn, as an answer that may come after a stop.
    executor_->post_main([owner = owner_, g, e, width, ok, displays = std::move(displays), why] {
        // The job holds the owner rather than the host, and reaches the host only through a guard
        // that accepts this session.
        HostGuard guard(*owner, e);
        if (!guard) return;
        guard.host()->capture->content_ready(guard.host(), g, e, width, ok, displays, why);
    });
}

// Ends capture before closing the session. The close names the epoch, so that it is aimed at the
// session that failed and not at a later one.
void HostCapture::fail(zh* h, uint64_t epoch, const char* what, const std::string& why) {
    host_log(h, "host", "%s: %s", what, why.c_str());
    stop();
    zn_ep_close_in_session(h->ep, epoch);
}

void HostCapture::content_ready(zh* h, uint64_t g, uint64_t e, int width, bool ok,
                                std::vector<platform::DisplayInfo> displays,
                                const std::string& why) {
    // A stop, a newer start or a change of session may have come between the posting and this
    // turn, and the answer is then out of date.
    if (generation_ != g || session_epoch_ != e) return;
    if (!ok || displays.empty()) {
        host_log(h, "host", "no screen to capture: %s", ok ? "no displays" : why.c_str());
        zn_ep_close_in_session(h->ep, e);
        return;
    }
    sort_displays(displays);
    const int count = static_cast<int>(displays.size());
    int index = h->display_index;
    // The corrected index is stored back, so later messages about the displays name the one really
    // captured.
    if (index < 0 || index >= count) index = 0;
    h->display_index = index;
    h->display_count = count;
    const platform::DisplayInfo& display = displays[size_t(index)];
    const PictureSize size = picture_size(display.bounds.width, display.bounds.height, width);
    {
        std::lock_guard hold(h->geometry_mu);
        // Set before the stream starts, so the new size and bounds are in place when its first
        // picture arrives.
        h->geometry = {size.width, size.height, display.bounds};
    }
    if (h->capture_self) {
        if (!h->platform.screen->own_windows_present()) {
            host_log(h, "host", "no own windows to capture: nothing is captured (test)");
            return;
        }
        host_log(h, "host", "capturing this app's own windows only (test)");
        if (h->test_tone && h->platform.start_test_tone) {
            h->platform.start_test_tone();
            host_log(h, "host", "a quiet test tone plays here (test)");
        }
    }
    platform::StreamConfig config{display, size.width, size.height, h->capture_self != 0,
                                  h->platform.protected_rects};
    {
        std::lock_guard hold(mu_);
        // Must come before the stream starts. Frames can arrive on the capture queue before
        // start() returns, and with no running generation the frame callback would drop them.
        running_ = std::make_unique<Running>();
        running_->epoch = e;
        running_->generation = g;
    }
    prepare_encoder(h, g, e, size.width, size.height);
    std::string failure;
    auto stream = h->platform.screen->start(config, queue_, callbacks(g, e), &failure);
    // fail() also removes the entry made above, through stop().
    if (!stream) return fail(h, e, "capture output", failure);
    // A null result is not an error: the session goes on with pictures alone.
    auto sound = start_sound(h, g, e);
    {
        std::lock_guard hold(mu_);
        // running_ is still the object made above, because stop() belongs to the main thread,
        // which is busy here. The lock is for the queues' jobs that read it.
        running_->stream = std::move(stream);
        running_->sound = std::move(sound);
    }
    host_log(h, "host", "capturing display %d of %d at %dx%d", index + 1, count, size.width,
             size.height);
    char value[48];
    // Number of displays, index of the captured one counted from 0, then a fixed 0: the second of
    // three gives "3 1 0".
    std::snprintf(value, sizeof value, "%d %d 0", count, index);
    zn_ep_send_control_in_session(h->ep, e, "displays", value);
}

std::unique_ptr<platform::SoundCapture> HostCapture::start_sound(zh* h, uint64_t g, uint64_t e) {
    if (!h->platform.sound) return nullptr;
    std::string why;
    auto sound = h->platform.sound->start(
        sound_queue_,
        [owner = owner_, e, g](const platform::SoundBlock& b) {
            HostGuard guard(*owner, e);
            // The session can outlive a restart of capture, so the guard alone is not enough. The
            // generation check drops blocks from a sound capture that has been replaced.
            if (!guard || guard.host()->capture->running_generation() != g) return;
            on_sound_block(guard.host(), e, b);
        },
        &why);
    if (!sound) host_log(h, "host", "no sound: %s", why.c_str());
    return sound;
}

platform::StreamCallbacks HostCapture::callbacks(uint64_t g, uint64_t e) {
    platform::StreamCallbacks cb;
    // Runs on the capture queue and passes the same two checks as the sound: the right session,
    // then the running generation.
    cb.frame = [owner = owner_, g, e](const platform::ScreenFrame& f) {
        HostGuard guard(*owner, e);
        if (!guard || guard.host()->capture->running_generation() != g) return;
        on_screen_frame(guard.host(), g, e, f);
    };
    std::shared_ptr<platform::Executor> executor = executor_;
    cb.stopped = [owner = owner_, executor, g, e](const std::string& why) {
        // Ending capture belongs to the main thread, so the notice is posted there. The generation
        // is checked after that hop, so the late end of a replaced stream does not close a session
        // whose new stream is running.
        executor->post_main([owner, g, e, why] {
            HostGuard guard(*owner, e);
            if (!guard || guard.host()->capture->running_generation() != g) return;
            guard.host()->capture->fail(guard.host(), e, "capture stopped", why);
        });
    };
    cb.displays_changed = [owner = owner_, executor, e] {
        // Posted because a restart destroys the stream, which must not happen inside one of its
        // own callbacks.
        executor->post_main([owner, e] {
            HostGuard guard(*owner, e);
            if (guard) restart_capture(guard.host());
        });
    };
    return cb;
}

void restart_capture(zh* h) {
    // Stops even when capture is off, which also cancels a start still waiting for its turn. The
    // second stop inside start_with_width then finds nothing running and only raises the
    // generation again.
    h->capture->stop();
    if (h->capture_on) h->capture->start_with_width(h, h->config.capture_width);
}

}  // namespace desk
