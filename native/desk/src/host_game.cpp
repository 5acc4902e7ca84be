// The host's game watch: every 500 ms on the game queue while a session is captured, whether a
// program hides the pointer and which application is in front.
#include <atomic>

#include "host_parts.h"
#include "zh_state.h"

namespace desk {
namespace {

constexpr uint64_t kPeriodUs = 500'000;

void tick(zh* h, uint64_t timer) {
    if (h->game_timer != timer) return;
    // The next tick is a host job too: it stops with the session.
    h->game_queue->post_after(kPeriodUs, host_job(h->owner, [timer](zh* x) { tick(x, timer); }));
    if (!h->capture_on) return;
    const bool hidden = h->platform.facts && h->platform.facts->pointer_hidden();
    platform::FrontWindow front;
    if (h->platform.facts)
        front = h->platform.facts->front_window().value_or(platform::FrontWindow{});
    const GameTick t = game_tick(h->game, host_now_us(h), hidden, front);
    if (t.mouse_held) {
        h->pointer_held = *t.mouse_held ? 1 : 0;
        zn_ep_send_control(h->ep, "mouse", *t.mouse_held ? "held" : "free");
        host_log(h, "host", "%s",
                 *t.mouse_held ? "a program hides the pointer (a game): the viewer sends moves"
                               : "the pointer is shown again");
    }
    if (t.game_front) zn_ep_send_control(h->ep, "game-front", t.game_front->c_str());
}

}  // namespace

void game_watch_on(zh* h, int on) {
    static std::atomic<uint64_t> timers{0};
    if (!on) {
        h->game_timer = 0;
        return;
    }
    // Always a new timer: the stop of the last session's may have been dropped with its session,
    // and its ticks, made for that session, end by themselves.
    h->game = GameWatch{};
    h->game_timer = ++timers;
    tick(h, h->game_timer);
}

}  // namespace desk
