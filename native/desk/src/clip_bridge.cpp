// The clipboard bridge's life: made, switched, started and stopped with sessions, ended.
#include <cstring>
#include <mutex>
#include <new>

#include "clip_core.h"
#include "desk/clip_text.h"
#include "platform/test_switches.h"

namespace desk::clip {
namespace {

std::mutex g_mu;
ClipPlatform g_platform;
std::shared_ptr<const ClipPlace> g_place;

constexpr uint64_t kAckWaitUs = 1'500'000;

// Session end, on the caller's thread: the endpoint goes out at once and the place lets go of the
// endpoint's copies without waiting (the caller may hold the endpoint lock).
void end_session(Core& core) {
    zn_ep* ep = core.endpoint.exchange(nullptr);
    if (ep == nullptr) return;
    if (auto p = place(); p && p->ended) p->ended(ep, false);
}

}  // namespace

const ClipPlatform& process_platform() {
    std::lock_guard hold(g_mu);
    return g_platform;
}

std::shared_ptr<const ClipPlace> place() {
    std::lock_guard hold(g_mu);
    return g_place;
}

void Core::acknowledge(const std::string& value) {
    if (confirm.load() != 1) return;
    status = value.substr(0, 63);
    zn_ep_send_control(ep, "clip-set", status.c_str());
}

}  // namespace desk::clip

namespace desk {

void clip_use(ClipPlatform platform) {
    std::lock_guard hold(clip::g_mu);
    clip::g_platform = std::move(platform);
}

void clip_set_place(std::shared_ptr<const ClipPlace> p) {
    std::lock_guard hold(clip::g_mu);
    clip::g_place = std::move(p);
}

clip_mac* clip_new_on(const ClipPlatform& platform, const char* env_name) {
    if (platform.executor == nullptr || !platform.clipboard) return nullptr;
    std::string selection;
    if (env_name != nullptr && platform::test_switch_given(env_name)) {
        selection = platform::test_switch(env_name);
    }
    auto board = platform.clipboard(selection);
    if (!board) return nullptr;
    auto* c = new (std::nothrow) clip_mac;
    if (c == nullptr) return nullptr;
    c->core = std::make_shared<clip::Core>();
    c->core->executor = platform.executor;
    c->core->pictures = platform.pictures;
    c->core->board = std::move(board);
    c->core->ticks = platform.executor->make_queue("app.halvane.desktop.clip");
    return c;
}

}  // namespace desk

using desk::clip::Core;

extern "C" {

clip_mac* clip_new(const char* env_name) {
    return desk::clip_new_on(desk::clip::process_platform(), env_name);
}

uint32_t clip_allow(clip_mac* c, int32_t on) {
    if (c == nullptr) return 0;
    return c->core->allowed.exchange(on != 0);
}

void clip_confirm(clip_mac* c, int32_t on) {
    if (c == nullptr) return;
    c->core->confirm.exchange(on != 0);
}

int32_t clip_hold(clip_mac* c, int32_t on) {
    if (c == nullptr) return 0;
    return c->core->held.exchange(on != 0);
}

void clip_start(clip_mac* c, zn_ep* ep) {
    if (c == nullptr) return;
    Core& core = *c->core;
    core.endpoint.exchange(ep);
    core.last_endpoint.exchange(ep);
    core.sent_at.exchange(0);
    const uint64_t gen = core.timer_gen.fetch_add(1) + 1;
    core.executor->post_main([self = core.shared_from_this(), ep, gen] {
        std::lock_guard hold(self->use);
        if (self->dead) return;
        self->ep = ep;
        self->status.clear();
        self->seen = self->board->change_count();
        desk::clip::arm_timer(*self, gen);
    });
}

void clip_stop(clip_mac* c) {
    if (c == nullptr) return;
    Core& core = *c->core;
    desk::clip::end_session(core);
    core.timer_gen.fetch_add(1);  // the running timer stops at its next tick
    core.executor->post_main([self = core.shared_from_this()] {
        std::lock_guard hold(self->use);
        self->ep = nullptr;
    });
}

void clip_detach(clip_mac* c) {
    if (c == nullptr) return;
    Core& core = *c->core;
    desk::clip::end_session(core);
    // The lock is free here: the place may wait for fetches of the endpoint's copies to end.
    if (zn_ep* last = core.last_endpoint.exchange(nullptr)) {
        if (auto p = desk::clip::place(); p && p->ended) p->ended(last, true);
    }
    core.timer_gen.fetch_add(1);
    std::lock_guard hold(core.use);
    core.dead = true;
    core.ep = nullptr;
}

void clip_free(clip_mac* c) {
    if (c == nullptr) return;
    // The clipboard belongs to the main thread: the last reference goes there.
    auto core = std::move(c->core);
    delete c;
    platform::Executor* executor = core->executor;
    executor->post_main([core = std::move(core)]() mutable { core.reset(); });
}

void clip_heard(clip_mac* c, const char* value) {
    if (c == nullptr || value == nullptr) return;
    const auto hash = desk::clip_acknowledged(value);
    if (hash && *hash == c->core->sent_hash.load()) c->core->sent_at.exchange(0);
}

int clip_waiting(clip_mac* c) {
    if (c == nullptr) return 0;
    Core& core = *c->core;
    if (core.reading.load()) return 1;
    const uint64_t at = core.sent_at.load();
    return at != 0 && core.now_us() - at < desk::clip::kAckWaitUs ? 1 : 0;
}

void clip_ask(clip_mac* c) {
    if (c == nullptr) return;
    c->core->on_main_live([](Core& core) {
        if (core.confirm.load() != 1) return;
        zn_ep_send_control(core.ep, "clip-set", core.status.empty() ? "none" : core.status.c_str());
    });
}

int clip_look_now(clip_mac* c) {
    if (c == nullptr) return 0;
    Core& core = *c->core;
    std::lock_guard hold(core.use);
    return desk::clip::look(core) ? 1 : 0;
}

}  // extern "C"
