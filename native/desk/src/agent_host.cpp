// The host's agent hooks: telling the agent's viewer, following the agent's changes, and the
// watch that runs while an agent drives (the front window, the person here, the layouts).
#include <cstdlib>
#include <cstring>
#include <string>

#include "agent_layout.h"
#include "host_parts.h"
#include "platform/test_switches.h"
#include "zh_state.h"

namespace desk {
namespace {

// Follows an agent's session on the host through a chain of timed ticks, which agent_changed
// starts or stops by posting agent_watch_main to the main executor. Each tick reads the front
// window, the pointer and the layouts, brings the agent state up to date under the agent lock,
// sends the collected outboxes once the lock is released, and asks for a field read. The person's
// key events come in beside the ticks and either go to ah_human or end the session. Each tick
// carries its timer number, so a chain left from an earlier start ends by itself.
constexpr uint64_t kWatchUs = 250'000;
// The session closes this long after "stopped" is sent, which gives the message time to leave
// first.
constexpr uint64_t kStopCloseUs = 200'000;
// The host's own pointer moves settle within this time; a move after it is the person's.
constexpr uint64_t kInjectedQuietUs = 150'000;
// Differences of up to 3 on an axis do not count as a move: from 100, 103 is still and 104 is
// moved.
constexpr int kPointerSlack = 3;

// The person moved the pointer away from where the host last put it.
bool person_moved(zh* h, const std::optional<platform::ScreenPoint>& p, uint64_t now) {
    // Zero means the host has not placed the pointer yet, so there is nothing to compare with.
    // After a placement at 1,000,000 the test starts at 1,150,000.
    const uint64_t injected = h->agent_pointer_us;
    if (h->input_dry_run || !p || injected == 0 || now < injected + kInjectedQuietUs) return false;
    return std::abs(p->x - h->agent_pointer_x) > kPointerSlack ||
           std::abs(p->y - h->agent_pointer_y) > kPointerSlack;
}

void on_person_key(zh* h) {
    // Filled under the lock and sent after it, so the lock is not held while sending.
    ah_outbox out;
    {
        std::lock_guard hold(h->agent_lock);
        ah_human(&h->agent, host_now_us(h), &out);
    }
    agent_send(h, &out);
}

void on_stop_key(zh* h) {
    bool active;
    {
        std::lock_guard hold(h->agent_lock);
        active = ah_active(&h->agent) != 0;
    }
    if (!active) return;
    zn_ep_send_control(h->ep, "agent-state", "stopped");
    host_log(h, "agent", "the person here stopped the agent (Ctrl+Alt+Shift+Q): the session ends");
    // Taken now and not in the delayed job, so the close names the session in which the key was
    // pressed even if another begins within the 200 ms.
    const uint64_t session = zn_ep_video_epoch(h->ep);
    h->platform.executor->post_main_after(kStopCloseUs, host_job(h->owner, [session](zh* x) {
                                              zn_ep_close_in_session(x->ep, uintptr_t(session));
                                          }));
}

// The events of the person watch come on its own thread: they act while the host runs.
platform::PersonWatch::Events person_events(zh* h) {
    // The callbacks hold the owner and not the raw host pointer, because they come from another
    // thread.
    auto owner = h->owner;
    return {
        [owner] { host_job_any(owner, on_person_key)(); },
        [owner] { host_job_any(owner, on_stop_key)(); },
    };
}

LayoutTexts layouts_now(zh* h) {
    return h->platform.layouts ? layout_texts(h->platform.layouts->now()) : LayoutTexts{};
}

void watch_tick(zh* h, uint64_t timer);

void schedule_tick(zh* h, uint64_t timer, uint64_t delay_us) {
    h->agent_queue->post_after(delay_us,
                               host_job_any(h->owner, [timer](zh* x) { watch_tick(x, timer); }));
}

void start_field_read(zh* h) {
    // Only the caller that turns the flag from 0 to 1 queues a read, so slow reads do not pile up
    // behind the ticks.
    if (h->field_pending.exchange(1) != 0) return;
    host_async(h, *h->field_queue, [](zh* x) {
        // Cleared before the read, so a tick that comes during it can queue the next one.
        x->field_pending = 0;
        field_read(x, nullptr);
    });
}

void watch_tick(zh* h, uint64_t timer) {
    // A stale tick stops here without scheduling another. If the watch was stopped and started
    // again as timer 2, a waiting tick of timer 1 ends its chain.
    if (h->agent_timer != timer) return;
    schedule_tick(h, timer, kWatchUs);
    // The platform reads are made before the lock is taken, so a slow one does not hold up other
    // users of the agent state.
    const AgentFront front = agent_front(h);
    std::optional<platform::ScreenPoint> pointer;
    if (h->platform.person) pointer = h->platform.person->pointer();
    const uint64_t now = host_now_us(h);
    const bool moved = person_moved(h, pointer, now);
    const LayoutTexts layout = layouts_now(h);
    ah_outbox human, facts, layouts;
    LayoutOutcome asked;
    char asked_lang[sizeof(LayoutPending::lang)];
    {
        std::lock_guard hold(h->agent_lock);
        if (moved) ah_human(&h->agent, now, &human);
        ah_front(&h->agent, front.app.c_str(), front.title.c_str(), front.blocked, now, &facts);
        ah_layout(&h->agent, layout.lang.c_str(), layout.langs.c_str(), now, &layouts);
        // Copied before layout_pending_tick, which clears the request when it ends; the log below
        // still needs the language.
        std::memcpy(asked_lang, h->layout_pending.lang, sizeof asked_lang);
        asked = layout_pending_tick(&h->agent, &h->layout_pending, layout.lang.c_str(),
                                    layout.langs.c_str(), now, &layouts);
    }
    // The new place becomes the one to compare with, so one move counts once and not again on each
    // later tick.
    if (moved) {
        const platform::ScreenPoint p = pointer.value_or(platform::ScreenPoint{});
        h->agent_pointer_x = p.x;
        h->agent_pointer_y = p.y;
    }
    agent_send(h, &human);
    agent_send(h, &facts);
    agent_send(h, &layouts);
    if (asked != LayoutOutcome::waiting) {
        host_log(h, "agent", "the agent asked for layout %s: %s", asked_lang,
                 asked == LayoutOutcome::switched ? "switched" : "NOT switched");
    }
    start_field_read(h);
}

}  // namespace

AgentFront agent_front(zh* h) {
    AgentFront f;
    // The switch replaces the real front window altogether, but its app name still goes through
    // the block check below.
    if (platform::test_switch_given("ZENTRA_TEST_FRONT")) {
        f.app = platform::test_switch("ZENTRA_TEST_FRONT");
        f.title = "test";
    } else if (h->platform.facts) {
        if (auto w = h->platform.facts->front_window()) {
            f.app = w->app;
            f.title = w->title;
            f.pid = w->pid;
            // One blocked name among the window's names is enough.
            for (const auto& name : w->names)
                f.blocked = f.blocked || agent_app_blocked(name.c_str());
        }
    }
    f.blocked = f.blocked || agent_app_blocked(f.app.c_str());
    return f;
}

void agent_send(zh* h, const ah_outbox* out) {
    if (out == nullptr) return;
    for (int32_t i = 0; i < out->count; ++i) {
        zn_ep_send_control(h->ep, out->entries[i].key, out->entries[i].value);
    }
}

void agent_changed(zh* h) {
    bool active;
    std::string name;
    {
        std::lock_guard hold(h->agent_lock);
        active = ah_active(&h->agent) != 0;
        // Copied under the lock, because the log and the callback use the name after it is
        // released.
        name = h->agent.agent;
    }
    h->platform.executor->post_main(
        host_job_any(h->owner, [active](zh* x) { agent_watch_main(x, active ? 1 : 0); }));
    if (active) {
        host_log(h, "agent", "an AI agent drives: %s", name.c_str());
    } else {
        host_log(h, "agent", "no AI agent drives now%s", "");
    }
    if (h->config.agent_cb) h->config.agent_cb(h->config.user, active ? name.c_str() : "");
}

void agent_watch_main(zh* h, int on) {
    if (on != 0) {
        // A second start while the watch runs changes nothing.
        if (h->agent_timer != 0) return;
        // The counter only goes up, so each start gets a new number, and 0 is left to mean that no
        // watch runs.
        const uint64_t timer = ++h->agent_timers;
        h->agent_timer = timer;
        // A flag left set by an earlier run would keep start_field_read from queuing anything.
        h->field_pending = 0;
        // The person's keys are watched before the first report goes out: once the agent's
        // viewer hears of the front window, the stop key works.
        if (h->platform.person && !h->platform.person->start(person_events(h)).keys) {
            host_log(h, "agent",
                     "no key watch here: the person here pauses the agent by the mouse only");
        }
        schedule_tick(h, timer, 0);
        return;
    }
    if (h->agent_timer == 0) return;
    // A tick already queued no longer matches, so it needs no cancelling.
    h->agent_timer = 0;
    if (h->platform.person) h->platform.person->stop();
}

}  // namespace desk
