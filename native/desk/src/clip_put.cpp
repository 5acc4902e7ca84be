// What the other side copied, put on this clipboard: text at once, a picture as a promise pulled
// when pasted, files through the file place.
#include <utility>

#include "clip_core.h"
#include "desk/clip_text.h"

namespace desk::clip {
namespace {

constexpr uint64_t kPictureWaitUs = 20'000'000;
constexpr size_t kChunk = 64 * 1024;

// Pulls item 1 of the offer within 20 s of `asked_us`; empty when it did not all come.
std::vector<uint8_t> pull_picture(Core& core, zn_ep* ep, uint32_t offer, uint64_t asked_us) {
    std::vector<uint8_t> bytes;
    long result = zn_fx_pull(ep, offer, 1, 0);
    const int pull = static_cast<int>(result);
    if (pull > 0) {
        std::vector<uint8_t> chunk(kChunk);
        for (;;) {
            const uint64_t spent = core.now_us() - asked_us;
            if (spent >= kPictureWaitUs) {
                result = -21;
                break;
            }
            const int left_ms = static_cast<int>((kPictureWaitUs - spent + 999) / 1000);
            const int n = zn_fx_read(ep, pull, chunk.data(), chunk.size(), left_ms);
            if (n <= 0) {
                result = n;
                break;
            }
            bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + n);
        }
        zn_fx_close(ep, pull);
    }
    if (result != 0) {
        zn_log("clip", "the picture from the other computer did not come (%ld)", result);
        return {};
    }
    return bytes;
}

// The promise's pull: the kept bytes, or a pull through the bridge's endpoint (main thread).
platform::PicturePull promise(const std::shared_ptr<Core>& core, uint32_t offer) {
    auto kept = std::make_shared<std::vector<uint8_t>>();
    std::weak_ptr<Core> weak = core;
    return [weak, offer, kept] {
        if (!kept->empty()) return *kept;
        auto self = weak.lock();
        if (!self) return std::vector<uint8_t>{};
        std::lock_guard hold(self->use);
        if (self->dead || self->ep == nullptr) return std::vector<uint8_t>{};
        const uint64_t asked = self->now_us();
        *kept = pull_picture(*self, self->ep, offer, asked);
        if (!kept->empty()) {
            zn_log("clip", "a picture of %lu bytes from the other computer pasted in %.1f s",
                   static_cast<unsigned long>(kept->size()),
                   static_cast<double>(self->now_us() - asked) / 1e6);
        }
        return *kept;
    };
}

struct OfferFacts {
    uint32_t id = 0;
    int files = 0;  // files and folders
    int pictures = 0;
    std::string text;
};

OfferFacts facts_of(const zn_fx_offer_info& offer) {
    OfferFacts f;
    f.id = offer.offer_id;
    f.text = offer.text != nullptr ? offer.text : "";
    for (uint32_t i = 0; i < offer.thing_count; ++i) {
        (offer.things[i].kind == ZN_FX_PICTURE ? f.pictures : f.files)++;
    }
    return f;
}

// The place's answer, on the main thread.
void files_placed(Core& core, const OfferFacts& f, int64_t written, clip_files_hooks hooks,
                  const std::vector<std::string>& paths) {
    std::lock_guard hold(core.use);
    if (core.dead || core.ep == nullptr) {
        if (hooks.placed) hooks.placed(hooks.placed_user, f.id, -1);
        return;
    }
    // Nothing may have been copied here meanwhile.
    const bool ok = written >= 0 && core.board->change_count() == written;
    bool put = false;
    if (!paths.empty() && ok) {
        put = core.board->put_files(paths, f.text);
        core.seen = core.board->change_count();
        if (put) {
            zn_log("clip", "the other computer's %lu file(s): the file manager pastes them",
                   static_cast<unsigned long>(paths.size()));
        }
    }
    if (hooks.placed) hooks.placed(hooks.placed_user, f.id, put ? 1 : 0);
    core.acknowledge(clip_offer_status(f.id, put));
}

}  // namespace
}  // namespace desk::clip

using namespace desk::clip;

extern "C" void clip_put(clip_mac* c, const char* text) {
    if (c == nullptr) return;
    Core& core = *c->core;
    const std::string t = text != nullptr ? text : "";
    const bool take = core.allowed.load() == 1 && core.held.load() == 0;
    core.on_main_live([t, take](Core& k) {
        bool ok = false;
        if (take) {
            ok = k.board->put_text(t);
            // So that the look does not send it back.
            k.seen = k.board->change_count();
            zn_log("clip", "%zu bytes of text from the other computer%s", t.size(),
                   ok ? "" : ", not put here");
        }
        k.acknowledge(desk::clip_text_status(t, ok));
    });
}

extern "C" void clip_fx_put(clip_mac* c, const zn_fx_offer_info* offer, int* out_files,
                            const clip_files_hooks* given) {
    if (c == nullptr || offer == nullptr) return;
    std::shared_ptr<Core> core = c->core;
    const OfferFacts f = facts_of(*offer);
    if (out_files) *out_files = f.files;
    const clip_files_hooks hooks = given != nullptr ? *given : clip_files_hooks{};
    if (core->allowed.load() != 1 || core->held.load() != 0) {
        if (f.files > 0 && hooks.placed) hooks.placed(hooks.placed_user, f.id, 0);
        core->on_main_live(
            [id = f.id](Core& k) { k.acknowledge(desk::clip_offer_status(id, false)); });
        return;
    }
    auto written = std::make_shared<int64_t>(-1);
    auto place = desk::clip::place();
    const bool placing = f.files > 0 && place && place->offer;
    core->on_main_live([f, hooks, written, placing](Core& k) {
        const bool picture = f.files == 0 && f.pictures > 0;
        bool ok;
        if (picture) {
            ok = k.board->put_picture(promise(k.shared_from_this(), f.id), f.text);
        } else {
            ok = f.text.empty() ? k.board->clear() : k.board->put_text(f.text);
        }
        k.seen = k.board->change_count();
        *written = ok ? k.seen : -1;
        zn_log("clip", "the other computer copied %s: %s", picture ? "a picture" : "files",
               picture ? "promised here, pulled when pasted" : "their names here");
        if (placing && k.endpoint.load() != nullptr) return;  // the place finishes
        if (f.files > 0 && hooks.placed) hooks.placed(hooks.placed_user, f.id, 0);
        k.acknowledge(desk::clip_offer_status(f.id, ok));
    });
    zn_ep* ep = core->endpoint.load();
    if (!placing || ep == nullptr) return;
    std::weak_ptr<Core> weak = core;
    platform::Executor* executor = core->executor;
    place->offer(ep, *offer, &hooks,
                 [weak, executor, f, hooks, written](std::vector<std::string> paths) {
                     executor->post_main([weak, f, hooks, written, paths = std::move(paths)] {
                         auto k = weak.lock();
                         if (!k) {
                             if (hooks.placed) hooks.placed(hooks.placed_user, f.id, -1);
                             return;
                         }
                         files_placed(*k, f, *written, hooks, paths);
                     });
                 });
}
