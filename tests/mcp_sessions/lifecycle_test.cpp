// Agent sessions over their life on virtual time: the host's agent-state words, the user's hold
// against the host's pause, events of an earlier session, the timers' ends, remembered reasons, the
// event queue's overflow, and the close of a view.
#include <limits>

#include "agents_fixture.h"

namespace {

using namespace agents_test;
using namespace std::chrono_literals;
using Calls = std::vector<std::string>;

// Walks a session's record through its life and compares what the engine and the hooks recorded
// against exact lists. Events enter directly through apply_event, with an order number from
// event_seq, or through callback_event, which queues them for the event thread and so needs
// wait_events before looking. That number is compared with the session's birth and with the last
// resume, which is how late events are told from current ones. Time comes from the fixture's
// clock: a test advances it, then calls tick() to let the timers act. The expectations rely on
// take_calls() and take() emptying their recorders, so a check covers what happened since the
// previous one.
class Lifecycle : public AgentsFixture {};

TEST_F(Lifecycle, AgentStateWords) {
    struct Case {
        const char* text;
        // An empty list here, or in the hooks, asserts silence: an unexpected call fails the row.
        Calls calls;
        std::vector<std::string> hooks;
    };
    // One session, the words applied in this order.
    const Case cases[] = {
        {"ok", {"set_activity v1 1"}, {}},
        {"blocked Keychain Access", {"set_activity v1 0"}, {}},
        {"ok", {"set_activity v1 1"}, {}},
        {"resumed", {}, {}},  // not paused: nothing
        {"paused", {"set_agent v1 1 0", "set_activity v1 0"}, {"session v1 claude paused_by_host"}},
        {"resumed", {"set_agent v1 1 1", "set_activity v1 1"}, {"session v1 claude active"}},
        {"paused 18446744073709551615",
         {"set_agent v1 1 0", "set_activity v1 0"},
         {"session v1 claude paused_by_host"}},
        {"hello world", {}, {}},
        {"stopped", {"set_activity v1 0"}, {"session v1 claude stopped"}},
        {"resumed", {}, {}},  // ignored once stopped
    };
    auto s = add("v1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The rows depend on each other: "resumed" calls the engine in the sixth row because the
        // fifth paused the session, while the same word in the fourth finds nothing to undo.
        event("v1", "agent-state", c.text);
        EXPECT_EQ(engine->take_calls(), c.calls);
        EXPECT_EQ(hooks->take(), c.hooks);
        // The last word heard is kept even when it has no effect, as with "hello world". The
        // exception is the final row: once the session is stopped, "resumed" is not stored, so the
        // state still reads "stopped".
        EXPECT_EQ(*s->agent_state.lock(), c.text == std::string("resumed") && s->live.stopped
                                               ? std::optional<std::string>("stopped")
                                               : std::optional<std::string>(c.text));
    }
    // A stopped session also drops plain reports, so the size stays unset, yet it remains in the
    // table until "session-ended" removes it.
    event("v1", "size", "100x100");
    EXPECT_FALSE(s->live.size.get());
    EXPECT_TRUE(has("v1"));
    event("v1", "session-ended");
    EXPECT_FALSE(has("v1"));
    // With no more particular reason recorded, the closing text blames the closed tab or the lost
    // connection.
    EXPECT_EQ(session_closed_text("v1"),
              "that session ended: its tab was closed in Halvane, or the connection to that "
              "computer ended; call open_session again");
}

TEST_F(Lifecycle, APausedCountPausesForItsTimeAndAHugeOneUntilResumed) {
    auto s = add("v1");
    // The virtual clock stands still between events, so the pause ends can be compared exactly.
    const auto now = clock->now();
    // A bare "paused" stands for 5000 ms.
    event("v1", "agent-state", "paused");
    EXPECT_EQ(s->live.pause.get(), mcp::act::Pause::until(now + 5000ms));
    // A count that cannot be read falls back to the same 5000 ms instead of being refused.
    event("v1", "agent-state", "paused x");
    EXPECT_EQ(s->live.pause.get(), mcp::act::Pause::until(now + 5000ms));
    // A new count replaces the running pause even when it is shorter: 250 ms takes over from 5000
    // ms.
    event("v1", "agent-state", "paused 250");
    EXPECT_EQ(s->live.pause.get(), mcp::act::Pause::until(now + 250ms));
    // The largest 64-bit count must not wrap round into the past. A year later check() still
    // refuses, and it takes "resumed" to lift the pause.
    event("v1", "agent-state", "paused 18446744073709551615");
    clock->advance(std::chrono::hours(24 * 365));
    EXPECT_TRUE(s->live.check(clock->now()));
    event("v1", "agent-state", "resumed");
    EXPECT_FALSE(s->live.check(clock->now()));
}

TEST_F(Lifecycle, TheUsersHoldOutranksTheHostsPause) {
    auto s = add("v1");
    // Input by the user turns the pause into a hold. Unlike the host's pause, which sends
    // "set_agent v1 1 0", a hold sends "0 0" and an agent control with an empty name, and its
    // banner is "paused" rather than "paused_by_host".
    event("v1", "local-input");
    EXPECT_EQ(engine->take_calls(),
              (Calls{"set_agent v1 0 0", "set_activity v1 0", "control v1 agent "}));
    EXPECT_EQ(hooks->take(), (std::vector<std::string>{"session v1 claude paused"}));
    EXPECT_TRUE(s->live.pause.get().is_held());
    // Neither a timed pause nor a resume from the host may replace the hold; otherwise the host
    // could hand control back to the agent while the user still wants it.
    for (const char* word : {"paused 100", "resumed"}) event("v1", "agent-state", word);
    EXPECT_TRUE(s->live.pause.get().is_held());
    EXPECT_EQ(*s->agent_state.lock(), "resumed");  // stored all the same
    EXPECT_TRUE(engine->take_calls().empty());
    event("v1", "local-input");  // already held
    EXPECT_TRUE(engine->take_calls().empty());

    // The user's take-over numbered before a queued pause report keeps that report out.
    const uint64_t before = agents->event_seq.fetch_add(1);
    // This is the local way out of a hold. The client's name goes to the host again before the
    // agent and its activity are switched back on.
    agents->resume("v1");
    EXPECT_EQ(engine->take_calls(),
              (Calls{"control v1 agent claude", "set_agent v1 1 1", "set_activity v1 1"}));
    EXPECT_TRUE(s->live.pause.get().is_none());
    // The report carries a number drawn before the resume, so it describes a state the user has
    // already overridden. Applied late, it would pause the session again.
    agents->apply_event("v1", "agent-state", "paused", before);
    EXPECT_TRUE(s->live.pause.get().is_none());
    event("v1", "agent-state", "paused");  // numbered after the resume
    EXPECT_TRUE(s->live.pause.get().is_until());
}

TEST_F(Lifecycle, EventsOfAnEarlierSessionOnTheSameViewAreIgnored) {
    // The number is drawn before add(), which makes it older than the session's birth. The view id
    // is the same, so this number is all that separates the two sessions.
    const uint64_t old = agents->event_seq.fetch_add(1);
    auto s = add("v1");
    for (const char* kind : {"session-ended", "size", "local-input"})
        agents->apply_event("v1", kind, "5x5", old);
    // An event numbered exactly at the birth is also ignored: an event has to be newer than the
    // session to count.
    agents->apply_event("v1", "size", "5x5", s->born);
    EXPECT_TRUE(has("v1"));
    EXPECT_FALSE(s->live.size.get());
    EXPECT_FALSE(s->live.pause.get().is_held());
}

TEST_F(Lifecycle, ReportsReachTheLiveRecord) {
    auto s = add("v1");
    // Reports reach the record through the same entry as the state words, with the kind choosing
    // which part is updated.
    event("v1", "size", "1280x800");
    event("v1", "front", "org.gnome.Nautilus\tHome");
    event("v1", "layout-now", "us us,ru");
    // The leading 3 is the id of the question being answered; the remaining tab-separated pieces
    // describe the field.
    event("v1", "field-done", "3\tedit\t-\t0+0\t0\t0\tName\t");
    event("v1", "clipboard", "off");
    EXPECT_EQ(s->live.size.get(), (std::pair<uint32_t, uint32_t>{1280, 800}));
    EXPECT_EQ(s->live.front.get(), (mcp::act::Front{"org.gnome.Nautilus", "Home"}));
    EXPECT_EQ(s->live.layout.get()->name, "us");
    ASSERT_EQ(s->live.field_answers.get().size(), 1u);
    EXPECT_EQ(s->live.field_answers.get()[0].first, 3u);
    EXPECT_TRUE(s->live.clipboard_off.load());
    // The word is compared whole: "offline" begins with "off" but clears the flag.
    event("v1", "clipboard", "offline");
    EXPECT_FALSE(s->live.clipboard_off.load());
    event("nobody", "size", "1x1");  // no session: nothing
}

TEST_F(Lifecycle, TimersEndIdleAndOrphanedSessions) {
    struct Case {
        const char* name;
        // `owned` decides what happens to the tab at the end: an owned one is closed, a user's own
        // tab is merely released. `cli` marks a command-line caller, whose session does not depend
        // on a connection staying open.
        bool owned, cli, conn_closed, transfer, held;
        std::chrono::seconds wait;
        bool ends;
        std::vector<std::string> hooks;
        const char* reason;
    };
    // Two limits are at work: 600 s without a call, for owned tabs and the command line, and 120 s
    // after the connection went. A user's tab on a live connection outlasts 3000 s, and so does a
    // session with a running transfer or a hold.
    const Case cases[] = {
        {"owned tab idles", true, false, false, false, false, 600s, true,
         {"session v - idle", "close v"}, "no call came for 10 minutes"},
        {"owned tab not yet", true, false, false, false, false, 595s, false, {}, nullptr},
        {"user's tab stays while connected", false, false, false, false, false, 3000s, false, {},
         nullptr},
        {"user's tab released after its connection went", false, false, true, false, false, 120s,
         true, {"session v - released"}, "your MCP connection to Halvane was gone for 2 minutes"},
        {"owned tab of a gone connection closes", true, false, true, false, false, 120s, true,
         {"close v"}, "your MCP connection to Halvane was gone for 2 minutes"},
        {"command line's 600 s", false, true, false, false, false, 600s, true,
         {"session v - released"}, "no call came for 10 minutes"},
        {"command line ignores connections", false, true, true, false, false, 300s, false, {},
         nullptr},
        {"a running transfer keeps it", true, false, false, true, false, 3000s, false, {}, nullptr},
        {"a held session never idles", true, false, false, false, true, 3000s, false, {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = add("v", c.owned, 7, c.cli);
        if (c.conn_closed) agents->conn_closed(7);
        if (c.transfer)
            agents->transfers->add("v", true, 1, std::nullopt, mcp::files::TState::InProgress, {}, 1);
        // The hold is put straight into the record, so no hook line or engine call from a real
        // take-over gets into the row's expectations.
        if (c.held) s->live.pause.put(mcp::act::Pause::held());
        // Timers act on a tick, so time moves in steps of 5 s and the last tick falls exactly on
        // the row's wait. 595 s makes 119 ticks and the session lives; the 120th, at 600 s, ends
        // it.
        for (auto waited = 0s; waited < c.wait; waited += 5s) {
            clock->advance(5s);
            agents->tick();
        }
        EXPECT_EQ(!has("v"), c.ends);
        // The hooks differ by cause: an idle owned tab gives an "idle" line and then the close,
        // while a lost connection closes an owned tab with no session line.
        EXPECT_EQ(hooks->take(), c.hooks);
        if (c.reason) {
            EXPECT_EQ(session_closed_text("v"),
                      fmt::format("that session ended: {}; call open_session again", c.reason));
        }
        // Clean up for the next row.
        agents->sessions.lock()->clear();
        // A transfer left running would carry over to the next row, which uses the same view id.
        agents->transfers->cancel_view("v", *engine);
        // The rows share connection 7, so a closure must be undone before the next session is
        // bound to it.
        agents->conn_open(7);
        engine->take_calls();
    }
}

TEST_F(Lifecycle, AnOwnersNewConnectionSavesTheSessionAndClosedConnectionsAreForgotten) {
    auto s = add("v1", false, 7);
    agents->conn_closed(7);
    clock->advance(100s);
    // The same client calling over connection 8 takes its session along, 20 s before the 120 s
    // limit of connection 7 would have ended it.
    EXPECT_EQ(agents->session_of(caller(8), "v1"), s);
    EXPECT_EQ(*s->conn.lock(), 8u);
    // Now 300 s have passed since connection 7 closed. The session survives because it is counted
    // against connection 8.
    clock->advance(200s);
    agents->tick();
    EXPECT_TRUE(has("v1"));
    EXPECT_FALSE(agents->closed.lock()->contains(7));  // 300 s old: forgotten
    agents->conn_closed(9);
    // At 239 s a closed connection is still remembered, well past the 120 s at which its sessions
    // end, so the timers can still find it.
    clock->advance(239s);
    agents->tick();
    EXPECT_TRUE(agents->closed.lock()->contains(9));
}

TEST_F(Lifecycle, ReasonsAreKeptAnHour) {
    agents->ended_because("v1", "because");
    // One second short of the hour the reason is still given; at exactly 3600 s it counts as old.
    clock->advance(3599s);
    EXPECT_EQ(session_closed_text("v1"), "that session ended: because; call open_session again");
    clock->advance(1s);
    agents->ended_because("v2", "other");  // each insertion drops the hour-old ones
    // With its reason dropped, the ended session reads like one that never existed.
    EXPECT_EQ(session_closed_text("v1"), "no such session of yours: open_session first");
}

TEST_F(Lifecycle, EndingStopsTheAgentOnTheViewAndCancelsItsTransfers) {
    auto s = add("v1", false);
    // The 12 given here is the number that returns in "withdraw v1 12", the call that takes the
    // offered files back from the host.
    const std::string up =
        agents->transfers->add("v1", true, 12, std::nullopt, mcp::files::TState::ReadyToPaste, {}, 1);
    agents->end(s, true, "released");
    // Activity goes off first, then the offer is withdrawn, and the agent is switched off last. As
    // the tab is the user's, the hooks report a release and no close.
    EXPECT_EQ(engine->take_calls(), (Calls{"set_activity v1 0", "withdraw v1 12",
                                           "set_agent v1 0 0", "control v1 agent "}));
    EXPECT_EQ(hooks->take(), (std::vector<std::string>{"session v1 - released"}));
    EXPECT_EQ(agents->transfers->get(up)->state, mcp::files::TState::Cancelled);
    // Code that still holds the shared record is refused from now on, because Live::check looks at
    // this flag first.
    EXPECT_TRUE(s->live.stopped.load());
    // A record that is no longer current is left alone.
    agents->end(s, true, "released");
    // Resuming a view that has no session must not switch the agent back on there.
    agents->resume("v1");
    EXPECT_TRUE(engine->take_calls().empty());
    EXPECT_TRUE(hooks->take().empty());
}

TEST_F(Lifecycle, TheViewsCloseRetiresItsSessionAndALaterEndedEventChangesNothing) {
    auto old = add("v1");
    // The closing of the view comes from the application itself, so the session is retired without
    // the calls that end() would send.
    agents->session_ended("v1");
    EXPECT_FALSE(has("v1"));
    EXPECT_TRUE(engine->take_calls().empty());  // the view is gone: nothing is sent
    auto fresh = add("v1");
    agents->apply_event("v1", "session-ended", "", old->born + 1);  // queued before the new one
    EXPECT_TRUE(has("v1"));
    // Both records carry the id v1, so is_current has to tell them apart by the record and not by
    // the view.
    EXPECT_TRUE(agents->is_current(fresh));
    EXPECT_FALSE(agents->is_current(old));
}

// The queue holds 128 events. A full queue cannot carry the news of its own loss, so the view is
// noted in a separate set, and the event thread ends that session when it next gets to run.
TEST_F(Lifecycle, TheHundredTwentyNinthEventIsLostAndItsSessionEndsWithTheNextOne) {
    add("v0");
    add("v1", false);
    // Blocking the hook stalls the event thread, which makes the fill level of the queue exact.
    hooks->hold();
    agents->callback_event("v0", "agent-state", "paused");
    // Without this wait the "paused" event might still occupy a place, and the loss would come one
    // event too early.
    hooks->wait_held();  // the event thread waits inside that event
    for (size_t i = 0; i < Agents::kEventCapacity; ++i) agents->callback_event("v1", "size", "1x1");
    // Filling the queue exactly to its capacity loses nothing.
    EXPECT_TRUE(agents->overflowed.lock()->empty());
    agents->callback_event("v1", "size", "2x2");
    // The loss is charged to the view whose event was dropped, not to v0, whose event is holding
    // up the thread.
    EXPECT_EQ(*agents->overflowed.lock(), (std::set<std::string>{"v1"}));
    hooks->release();
    agents->wait_events();
    // Once the thread runs again the session that lost an event is ended, since its record can no
    // longer be relied on, while v0 carries on.
    EXPECT_FALSE(has("v1"));
    EXPECT_TRUE(has("v0"));
    EXPECT_EQ(session_closed_text("v1"),
              "that session ended: native callback queue overflowed; reopen the session; call "
              "open_session again");
    const auto lines = hooks->take();
    // The lines also include the banner of v0's pause, so the release is searched for and not
    // compared by position.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "session v1 - released"), lines.end());
}

TEST(OpenFailures, WordedForTheAgent) {
    struct Case {
        // The code is what the opening of the tab reports; `error` is the word the agent gets, and
        // the two often differ, as with "pair_gone" and "not_found".
        const char* code;
        const char* error;
        const char* text;
    };
    // The last row is the fallback: an unknown code becomes "offline" and is quoted in the text,
    // so the cause is not lost.
    const Case cases[] = {
        {"busy", "busy", "Box is busy with another session"},
        {"timeout", "consent_timeout", "nobody accepted within 2 minutes"},
        {"offline", "offline", "Box is not online"},
        {"declined", "consent_denied", "the person at Box declined"},
        {"pair_gone", "not_found", "Halvane cannot find Box now"},
        {"auth_required", "bad_request",
         "Box needs a password the user has not saved in Halvane; ask the user to connect once and "
         "save it"},
        {"signed_out", "signed_out", "the user is signed out of Halvane"},
        {"agent_disabled", "agent_disabled", "the person at Box does not let AI agents in"},
        {"weird", "offline", "the connection to Box failed (weird)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const auto r = mcp::sessions::failed(c.code, "Box");
        EXPECT_EQ(r["structuredContent"]["error"], c.error);
        EXPECT_EQ(r["structuredContent"]["message"], c.text);
    }
}

}  // namespace
