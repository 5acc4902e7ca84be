// What happens to an agent session after it was opened: the viewer's events, the host's pause and
// stop, the user's take-over and resume, the activity mark, ending, retiring and the timers.
#include <fmt/format.h>

#include "mcp/decimal.h"
#include "mcp/sessions/agents.h"
#include "mcp/text.h"

namespace mcp::sessions {
namespace {

// Keeps an agent session's state in step with what the viewer, the host and the user do, and ends
// it when it is over. Events, take-over and resume change the pause under the session's pause
// lock, then tell the engine and the UI hooks. Numbers from event_seq order them, so a late event
// cannot undo a newer decision. Sessions leave the map through retire_session when the tab is
// gone, or through end when the manager closes them, which tick does for idle or abandoned ones.
// Code holding the pause lock may take the map's lock, so the reverse order could deadlock.
constexpr uint64_t kDefaultPauseMs = 5000;
constexpr const char* kTabGone =
    "its tab was closed in Halvane, or the connection to that computer ended";

}  // namespace

void Agents::apply_event(const std::string& view, const std::string& kind, const std::string& text,
                         uint64_t seq) {
    // Transfer events are handled before the session lookup, so they reach the table even for a
    // view without an agent session. Text that does not parse is dropped.
    if (kind == "transfer") {
        if (auto parsed = parse_json(text)) transfers->event(view, parsed->value);
        return;
    }
    const auto session = find_session(view);
    // Drops events that predate the session on a reused tab: with born at 7, event 7 is ignored
    // and event 8 counts.
    if (!session || seq <= session->born) return;
    // Comes before the stopped check, because a session the host has stopped is still in the map
    // and must be removed when its tab ends.
    if (kind == "session-ended") {
        retire_session(session, true, seq);
        return;
    }
    act::Live& live = session->live;
    if (live.stopped.load()) return;

    if (kind == "size") live.size_said(text);
    else if (kind == "tree") live.tree_said(text);
    else if (kind == "front") live.front.put(act::Front::parse(text));
    else if (kind == "field") live.field_said(text, false);
    else if (kind == "field-done") live.field_said(text, true);
    else if (kind == "clipboard") live.clipboard_off.exchange(text == "off");
    else if (kind == "layout-now") live.layout_said(text, false);
    else if (kind == "layout-done") live.layout_said(text, true);
    else if (kind == "local-input") take_control_at(view, seq);
    if (kind != "agent-state") return;

    // The whole text is stored and signalled before the pause checks, since attach waits on it for
    // the host's consent.
    session->agent_state.lock()->emplace(text);
    session->agent_state_changed.signal();
    const size_t blank = text.find(' ');
    const std::string_view word = std::string_view(text).substr(0, blank);
    const std::string_view rest =
        blank == std::string::npos ? std::string_view() : std::string_view(text).substr(blank + 1);

    std::lock_guard hold(live.pause.lock);
    // Checked again under the lock, as the session may have been stopped or replaced since the
    // first look.
    if (live.stopped.load() || !is_current(session)) return;
    act::Pause& pause = live.pause.value;
    // A host pause or resume older than the user's last take-over or resume is stale. With
    // control_seq at 12, "paused 5000" numbered 11 is ignored and numbered 13 is applied.
    const bool after_user = session->control_seq.load() < seq;
    if (word == "ok") {
        live.blocked.put(std::nullopt);
        publish_activity(*session, pause);
    } else if (word == "blocked") {
        live.blocked.put(std::string(rest));
        publish_activity(*session, pause);
    } else if (word == "paused" && after_user) {
        if (pause.is_held()) return;
        // "paused 3000" pauses for 3000 ms from now; a missing or unreadable number gives
        // kDefaultPauseMs. A hold by the user was ruled out above, so the host cannot shorten it.
        pause = act::Pause::until_after(clock->now(), decimal_u64(rest).value_or(kDefaultPauseMs));
        engine->set_agent(view, true, false);
        publish_activity(*session, pause);
        hooks->session(view, session->agent, "paused_by_host", std::nullopt);
    } else if (word == "resumed" && after_user) {
        if (!pause.is_until()) return;
        pause = act::Pause::none();
        engine->set_agent(view, true, true);
        publish_activity(*session, pause);
        hooks->session(view, session->agent, "active", std::nullopt);
    } else if (word == "stopped" || word == "disabled") {
        // The session stays in the map with stopped set, so later events other than its end change
        // nothing in it.
        live.stopped.exchange(true);
        session->active.exchange(false);
        engine->set_activity(view, false);
        hooks->session(view, session->agent, "stopped", std::nullopt);
    }
}

// Not driven by a numbered event, so the comparison with born is skipped and the 0 has no effect.
void Agents::session_ended(std::string_view view) {
    if (const auto session = find_session(std::string(view))) retire_session(session, false, 0);
}

void Agents::retire_session(const std::shared_ptr<AgentSession>& session, bool from_event,
                            uint64_t seq) {
    std::lock_guard hold(session->live.pause.lock);
    if (!is_current(session) || (from_event && seq <= session->born)) return;
    session->live.stopped.exchange(true);
    session->active.exchange(false);
    ended_because(session->id, kTabGone);
    transfers->cancel_view(session->id, *engine);
    auto map = sessions.lock();
    const auto it = map->find(session->id);
    // The pointer is compared as well as the id, so a newer session on the same view is not erased
    // in place of this one.
    if (it != map->end() && it->second == session) map->erase(it);
}

void Agents::take_control_at(const std::string& view, uint64_t seq) {
    const auto session = find_session(view);
    if (!session) return;
    std::lock_guard hold(session->live.pause.lock);
    if (session->live.stopped.load() || session->born >= seq ||
        session->control_seq.load() >= seq || !is_current(session))
        return;
    // Stored even if the user already holds the session, so host events older than this latest
    // input stay stale.
    session->control_seq.store(seq);
    act::Pause& pause = session->live.pause.value;
    if (pause.is_held()) return;
    pause = act::Pause::held();
    engine->set_agent(view, false, false);
    engine->set_activity(view, false);
    engine->control(view, "agent", "");
    hooks->session(view, session->agent, "paused", std::nullopt);
}

void Agents::resume(const std::string& view) {
    const auto session = find_session(view);
    if (!session) return;
    std::lock_guard hold(session->live.pause.lock);
    if (session->live.stopped.load() || !is_current(session)) return;
    // Takes a fresh number, so a host pause or local input sent before the resume cannot take
    // effect after it.
    session->control_seq.store(event_seq.fetch_add(1));
    session->live.pause.value = act::Pause::none();
    *session->last_call.lock() = clock->now();
    engine->control(view, "agent", session->agent);
    engine->set_agent(view, true, true);
    publish_activity(*session, session->live.pause.value);
    hooks->session(view, session->agent, "active", std::nullopt);
}

// Callers hold the pause lock and pass the pause it guards. The map check keeps an ended session
// from changing the mark of a successor with the same id. The mark is on only if the session is
// active, free of a pause, not stopped and not blocked.
void Agents::publish_activity(const AgentSession& session, const act::Pause& pause) {
    {
        auto map = sessions.lock();
        const auto it = map->find(session.id);
        if (it == map->end() || it->second.get() != &session) return;
    }
    const bool mark = session.active.load() && pause.free_at(clock->now()) &&
                      !session.live.stopped.load() && !session.live.blocked.get();
    engine->set_activity(session.id, mark);
}

void Agents::end(const std::shared_ptr<AgentSession>& session, bool close_tab,
                 const std::string& code) {
    std::lock_guard hold(session->live.pause.lock);
    // Makes a second end, or one that lost the race to retire_session, do nothing.
    if (!is_current(session)) return;
    const std::string& view = session->id;
    session->live.stopped.exchange(true);
    session->active.exchange(false);
    engine->set_activity(view, false);
    transfers->cancel_view(view, *engine);
    engine->set_agent(view, false, false);
    engine->control(view, "agent", "");
    // Only a tab opened for the agent is closed. Of the codes, "idle" alone is announced before
    // the close; an owned tab closed as "released" gets no session hook.
    if (close_tab && session->owned) {
        if (code == "idle") hooks->session(view, std::nullopt, "idle", std::nullopt);
        hooks->close(view);
    } else {
        // The user's own tab stays open and shows the code.
        hooks->session(view, std::nullopt, code, std::nullopt);
    }
    auto map = sessions.lock();
    const auto it = map->find(view);
    if (it != map->end() && it->second == session) map->erase(it);
}

void Agents::ended_because(const std::string& id, const std::string& reason) {
    const Instant now = clock->now();
    auto reasons = ended.lock();
    // Old reasons are pruned on each write, which bounds the map without a timer. A second reason
    // for the same id replaces the first.
    std::erase_if(*reasons, [&](const auto& kv) { return now - kv.second.second >= kKeepReason; });
    (*reasons)[id] = {reason, now};
}

void Agents::tick() {
    const Instant now = clock->now();
    // Works on copies, so neither lock is held while end runs, which takes the sessions lock
    // itself.
    const std::map<uint64_t, Instant> gone_since = *closed.lock();
    std::vector<std::shared_ptr<AgentSession>> all;
    for (const auto& [id, s] : *sessions.lock()) all.push_back(s);

    for (const auto& session : all) {
        const uint64_t conn = *session->conn.lock();
        bool idle = false;
        {
            std::unique_lock hold(session->live.pause.lock);
            const bool held = session->live.pause.value.is_held();
            hold.unlock();
            // A session the user holds never idles; a running transfer keeps it too.
            if (!held)
                idle = now - *session->last_call.lock() >= kIdle &&
                       !transfers->running(session->id);
        }
        const bool owned_idle = session->owned && idle;
        const bool cli = session->cli.load();
        bool ending = false;
        // A cli session ends by idleness alone, whatever its connection does. Others end when
        // their connection has been gone for kGone, or when idle in a tab opened for the agent; in
        // the user's own tab idleness alone does not end them.
        if (cli) {
            ending = idle;
        } else {
            const auto it = gone_since.find(conn);
            const bool gone = it != gone_since.end() && now - it->second >= kGone;
            ending = gone || owned_idle;
        }
        if (!ending) continue;
        // The reason is recorded here because end does not store one. If the connection is gone
        // and an owned tab is idle too, the idle text wins.
        ended_because(session->id, cli || owned_idle
                                       ? "no call came for 10 minutes"
                                       : "your MCP connection to Halvane was gone for 2 minutes");
        end(session, true, owned_idle ? "idle" : "released");
    }
    std::erase_if(*closed.lock(), [&](const auto& kv) { return now - kv.second >= kForgetClosed; });
}

}  // namespace mcp::sessions
