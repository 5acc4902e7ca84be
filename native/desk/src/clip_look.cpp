// The clipboard bridge's look: what was copied here goes to the other side, every 500 ms.
#include <utility>

#include "clip_core.h"
#include "desk/clip_text.h"

namespace desk::clip {
namespace {

constexpr uint64_t kPeriodUs = 500'000;

// A read of the copy numbered `count` came back (main thread).
void looked(Core& core, zn_ep* ep, std::optional<platform::ClipContents> got) {
    std::lock_guard hold(core.use);
    core.reading.exchange(false);
    // A read during which something else was copied is dropped: the next look reads that.
    if (core.dead || core.ep != ep || !got) return;
    if (core.allowed.load() != 1 || core.held.load() != 0) return;
    // Passwords and transient contents stay here.
    if (got->concealed) return;
    const std::string text = got->text.value_or("");
    if (zn_fx_peer(ep) == 1 && (!got->files.empty() || got->picture)) {
        Things things;
        const size_t room = got->files.size() + (got->picture ? 1 : 0);
        things_from_files(got->files, std::min(room, kMaxThings), things);
        const bool picture = got->picture && things.items.size() < kMaxThings;
        if (picture) {
            add_picture(things, std::move(got->picture->bytes), !got->picture->png, core.pictures);
        }
        const uint32_t id = offer_and_announce(ep, things, 1, text, 0, 0);
        zn_log("clip",
               "%d file(s), %d folder(s)%s, %.1f MB to the other computer: announced, nothing sent "
               "yet%s",
               things.files, things.folders, picture ? " and a picture" : "",
               static_cast<double>(things.bytes) / (1 << 20), id != 0 ? "" : ", not taken");
        // The text travels inside the announcement.
        if (id != 0) return;
    }
    if (text.empty()) return;
    const bool sent = zn_ep_send_clip(ep, text.c_str()) == 0;
    if (sent) {
        core.sent_hash.exchange(fnv1a32(text));
        core.sent_at.exchange(core.now_us());
    }
    zn_log("clip", "%zu bytes of text to the other computer%s", text.size(),
           sent ? "" : ", not sent");
}

}  // namespace

bool look(Core& core) {
    if (core.dead || core.ep == nullptr) return false;
    const int64_t count = core.board->change_count();
    if (count == core.seen) return false;
    core.seen = count;
    // A change made while not allowed is never sent.
    if (core.allowed.load() != 1 || core.held.load() != 0) return false;
    zn_ep* ep = core.ep;
    core.reading.exchange(true);
    core.board->read(zn_fx_peer(ep) == 1, [self = core.shared_from_this(),
                                           ep](std::optional<platform::ClipContents> got) {
        looked(*self, ep, std::move(got));
    });
    return true;
}

void arm_timer(Core& core, uint64_t gen) {
    // Only the main thread holds the bridge strongly: its clipboard must go there.
    std::weak_ptr<Core> weak = core.shared_from_this();
    platform::Executor* executor = core.executor;
    core.ticks->post_after(kPeriodUs, [weak, gen, executor] {
        if (weak.expired()) return;
        executor->post_main([weak, gen] {
            auto self = weak.lock();
            if (!self || self->timer_gen.load() != gen) return;
            std::lock_guard hold(self->use);
            if (self->dead) return;
            look(*self);
            arm_timer(*self, gen);
        });
    });
}

}  // namespace desk::clip
