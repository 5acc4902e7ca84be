// The agent state's rules on virtual time: the agent's name, pauses, the front application and
// the blocked list, the throttled reports, the input gate, the stop key and the outbox.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "agent_fixture.h"

namespace {

using desk::ah_outbox;
using desk::ah_state;

// The state counts time in microseconds; this is one millisecond of it.
constexpr uint64_t kMs = 1000;
using agenttest::kT0;

using Messages = std::vector<std::pair<std::string, std::string>>;

// Copies the outbox into a list, so that one comparison checks the number, the order, the keys and
// the values of the messages.
Messages sent(const ah_outbox& out) {
    Messages m;
    for (int i = 0; i < out.count; ++i) m.emplace_back(out.entries[i].key, out.entries[i].value);
    return m;
}

// One operation's messages.
template <typename Op>
Messages told(Op op) {
    // A fresh outbox for each operation keeps messages of earlier calls out of the comparison.
    ah_outbox out;
    op(&out);
    return sent(out);
}

using agenttest::with_agent;

TEST(AgentState, AgentControl) {
    ah_state s;
    desk::ah_init(&s, 1);
    ah_outbox out;
    // The return value tells whether the agent's name changed, not whether a message was sent.
    EXPECT_EQ(1, desk::ah_control(&s, "claude", &out));
    EXPECT_EQ((Messages{{"agent-state", "ok"}}), sent(out));
    EXPECT_TRUE(desk::ah_active(&s));
    // Taking an agent marks all three reports as due, because the new agent has not heard any of
    // them.
    EXPECT_EQ(1, s.front_dirty);
    EXPECT_EQ(1, s.layout_dirty);
    EXPECT_EQ(1, s.field_dirty);

    // The same name again is no change, but the viewer hears "ok" again.
    EXPECT_EQ(0, desk::ah_control(&s, "claude", nullptr));
    EXPECT_EQ(1, desk::ah_control(&s, "other", nullptr));

    // A field and a pause are planted by hand to show that an empty name clears them along with
    // the agent; otherwise the next agent would start with the last one's pause and field. Letting
    // go sends no message.
    std::snprintf(s.field, sizeof s.field, "edit");
    s.paused = 1;
    s.paused_until = kT0;
    EXPECT_EQ(Messages{}, told([&](ah_outbox* o) { EXPECT_EQ(1, desk::ah_control(&s, "", o)); }));
    EXPECT_FALSE(desk::ah_active(&s));
    EXPECT_EQ(0, s.paused);
    EXPECT_EQ(0u, s.paused_until);
    EXPECT_STREQ("", s.field);
    EXPECT_EQ(0, desk::ah_control(&s, "", nullptr));
}

TEST(AgentState, ForbiddenAgents) {
    ah_state s = with_agent();
    // The result is the new setting as 0 or 1, not whether it changed: 0 here although an agent
    // was let go, and 1 for the 7 at the end.
    EXPECT_EQ(0, desk::ah_set_allowed(&s, 0));
    EXPECT_FALSE(desk::ah_active(&s));
    EXPECT_STREQ("", s.agent);

    ah_outbox out;
    EXPECT_EQ(0, desk::ah_control(&s, "claude", &out));
    EXPECT_EQ((Messages{{"agent-state", "disabled"}}), sent(out));
    EXPECT_STREQ("", s.agent);

    // Forbidding with a name already taken (the host lets it go and says so once).
    s.agent[0] = 'x';
    // The 1 stands for the name going from "x" to empty; "claude" itself is refused.
    EXPECT_EQ(1, desk::ah_control(&s, "claude", nullptr));
    EXPECT_STREQ("", s.agent);
    EXPECT_EQ(1, desk::ah_set_allowed(&s, 7));
}

TEST(AgentState, NamesAreCutAtWholeCharacters) {
    struct Case {
        const char* name;
        std::string given;
        std::string kept;
    };
    const std::string ascii60(60, 'a');
    // 47 ASCII bytes, then "é" (2 bytes) across the 48-byte limit.
    const std::string across = std::string(47, 'b') + "\xC3\xA9" + "z";
    // The limit is 48 bytes, and a character is kept whole or dropped: 47 + 2 bytes leave 47,
    // while 46 + 2 just fit. Each control byte becomes one space, also the last one, so the
    // cleaned name can end in a space.
    const Case cases[] = {
        {"60 ASCII bytes", ascii60, std::string(48, 'a')},
        {"a character across the limit", across, std::string(47, 'b')},
        {"exactly 48 bytes ending in a character", std::string(46, 'c') + "\xC3\xA9",
         std::string(46, 'c') + "\xC3\xA9"},
        {"control bytes", "tab\there\nnl\x01", "tab here nl "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ah_state s;
        desk::ah_init(&s, 1);
        desk::ah_control(&s, c.given.c_str(), nullptr);
        EXPECT_EQ(c.kept, s.agent);
    }
}

TEST(AgentState, PersonHerePausesTheAgent) {
    ah_state s = with_agent();
    EXPECT_EQ((Messages{{"agent-state", "paused 5000"}}),
              told([&](ah_outbox* o) { desk::ah_human(&s, kT0, o); }));
    // Each further event extends the pause without a message.
    EXPECT_EQ(Messages{}, told([&](ah_outbox* o) { desk::ah_human(&s, kT0 + 2000 * kMs, o); }));
    // Each event sets the end to five seconds after itself: 2000 + 5000 = 7000 ms, not 10000 as if
    // pauses added up.
    const uint64_t end = kT0 + 7000 * kMs;
    EXPECT_EQ(end, s.paused_until);

    struct Gate {
        const char* name;
        uint64_t at;
        int release;
        int ok;
    };
    // A release passes even during the pause, or a key the agent held when the person stepped in
    // would stay down. The end itself is no longer paused.
    const Gate gates[] = {
        {"paused", kT0 + 6999 * kMs, 0, 0},
        {"a key or button going up", kT0 + 6999 * kMs, 1, 1},
        {"pause over", end, 0, 1},
    };
    for (const auto& g : gates) {
        SCOPED_TRACE(g.name);
        EXPECT_EQ(g.ok, desk::ah_event_ok(&s, g.at, g.release));
    }

    // The pending reports are cleared so that the ticks below have nothing to send but the end of
    // the pause.
    s.front_dirty = s.layout_dirty = s.field_dirty = 0;
    EXPECT_EQ(Messages{}, told([&](ah_outbox* o) { desk::ah_tick(&s, end - 1, o); }));
    EXPECT_EQ((Messages{{"agent-state", "resumed"}}),
              told([&](ah_outbox* o) { desk::ah_tick(&s, end, o); }));
    // The tick that said "resumed" also closed the pause, so a later one is silent.
    EXPECT_EQ(Messages{}, told([&](ah_outbox* o) { desk::ah_tick(&s, end + kMs, o); }));

    // Without an agent the person here pauses nothing.
    ah_state none;
    desk::ah_init(&none, 1);
    EXPECT_EQ(Messages{}, told([&](ah_outbox* o) { desk::ah_human(&none, kT0, o); }));
    EXPECT_EQ(0, none.paused);
}

TEST(AgentState, ResumedAlsoWhenTheAgentLeft) {
    ah_state s = with_agent();
    desk::ah_human(&s, kT0, nullptr);
    desk::ah_set_allowed(&s, 0);
    s.paused = 1;  // forbidding forgot the pause; a pause announced before is still closed
    // The tick comes at kT0, five seconds before the announced end, and still closes the pause:
    // without an agent there is nothing left to wait for.
    EXPECT_EQ((Messages{{"agent-state", "resumed"}}),
              told([&](ah_outbox* o) { desk::ah_tick(&s, kT0, o); }));
}

TEST(AgentState, FrontReportsAreThrottled) {
    ah_state s = with_agent();
    // Only the front report is left due, so the other two cannot appear among its messages.
    s.layout_dirty = s.field_dirty = 0;
    // The first report after "ok" comes on the next tick.
    EXPECT_EQ((Messages{{"front", "org.gnome.TextEditor\tnotes.txt"}}), told([&](ah_outbox* o) {
                  desk::ah_front(&s, "org.gnome.TextEditor", "notes.txt", 0, kT0, o);
              }));
    struct Step {
        const char* name;
        const char* app;
        const char* title;
        uint64_t at;
        Messages want;
    };
    // The steps build on the report sent at kT0. The change at 100 ms is held back but not lost:
    // it goes out at exactly 250 ms, which already counts as due. A tab separates application and
    // title in the message, so one inside the title becomes a space.
    const Step steps[] = {
        {"changed within 250 ms", "org.gnome.TextEditor", "b.txt", kT0 + 100 * kMs, {}},
        {"then due",
         "org.gnome.TextEditor",
         "b.txt",
         kT0 + 250 * kMs,
         {{"front", "org.gnome.TextEditor\tb.txt"}}},
        {"unchanged", "org.gnome.TextEditor", "b.txt", kT0 + 600 * kMs, {}},
        {"a tab in the title", "app", "a\tb", kT0 + 900 * kMs, {{"front", "app\ta b"}}},
    };
    for (const auto& st : steps) {
        SCOPED_TRACE(st.name);
        EXPECT_EQ(st.want,
                  told([&](ah_outbox* o) { desk::ah_front(&s, st.app, st.title, 0, st.at, o); }));
    }
}

TEST(AgentState, BlockedFrontApplication) {
    ah_state s = with_agent();
    // The calls at 1 and 2 ms fall within 250 ms of this send time, so the front report is held
    // back and only the agent-state message shows.
    s.front_sent = kT0;  // no front or field report in the way
    s.field_dirty = 0;
    EXPECT_EQ((Messages{{"agent-state", "blocked org.keepassxc.KeePassXC"}}),
              told([&](ah_outbox* o) {
                  desk::ah_front(&s, "org.keepassxc.KeePassXC", "db", 1, kT0 + kMs, o);
              }));
    // The block stops presses but lets releases through, as a pause does.
    EXPECT_EQ(0, desk::ah_event_ok(&s, kT0 + kMs, 0));
    EXPECT_EQ(1, desk::ah_event_ok(&s, kT0 + kMs, 1));
    EXPECT_EQ(Messages{}, told([&](ah_outbox* o) {
                  desk::ah_front(&s, "org.keepassxc.KeePassXC", "db", 1, kT0 + 2 * kMs, o);
              }));

    // A new agent taken while blocked hears both.
    EXPECT_EQ((Messages{{"agent-state", "ok"}, {"agent-state", "blocked org.keepassxc.KeePassXC"}}),
              told([&](ah_outbox* o) { desk::ah_control(&s, "second", o); }));
    // Taking the second agent marked the field report as due again; it is cleared once more to
    // keep it out of the next comparison.
    s.field_dirty = 0;

    // Leaving the blocked application is told first, then the front report that had been held
    // back, now past its 250 ms. An empty title still leaves the tab in place.
    EXPECT_EQ((Messages{{"agent-state", "ok"}, {"front", "gedit\t"}}),
              told([&](ah_outbox* o) { desk::ah_front(&s, "gedit", "", 0, kT0 + 400 * kMs, o); }));
    EXPECT_EQ(1, desk::ah_event_ok(&s, kT0 + 400 * kMs, 0));

    // Without an agent the blocked state is kept quietly.
    ah_state idle;
    desk::ah_init(&idle, 1);
    EXPECT_EQ(Messages{},
              told([&](ah_outbox* o) { desk::ah_front(&idle, "seahorse", "", 1, kT0, o); }));
    // The flag is kept although nobody is told, so an agent taken later can hear of it at once;
    // input passes meanwhile because the gate holds back only an agent.
    EXPECT_EQ(1, idle.blocked);
    EXPECT_EQ(1, desk::ah_event_ok(&idle, kT0, 0));
}

TEST(AgentState, BlockedList) {
    struct Case {
        const char* app;
        int blocked;
    };
    // Names are compared without regard to case but as a whole: sharing only a beginning with an
    // entry, in either direction, does not block. An empty or null name counts as not blocked.
    const Case cases[] = {
        {"org.keepassxc.keepassxc", 1},
        {"Org.KeePassXC.KeePassXC", 1},
        {"SEAHORSE.desktop", 1},
        {"gnome-control-center", 1},
        {"polkit-gnome-authentication-agent-1", 1},
        {"app.halvane.desktop", 1},
        {"App.Halvane.Desktop.dev", 1},
        {"brellix-desktop", 1},
        {"org.keepassxc.keepassxc.extra", 0},  // begins with an entry
        {"keepass", 0},                        // an entry begins with it
        {"gedit", 0},
        {"", 0},
        {nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.app ? c.app : "(null)");
        EXPECT_EQ(c.blocked, desk::agent_app_blocked(c.app));
    }
}

TEST(AgentState, StopCombo) {
    struct Case {
        const char* name;
        uint8_t mods;
        uint32_t key;
        int stop;
    };
    // The low four bits are the left keys and the high ones the right keys, in the same order.
    // Control, shift and alt must each be down on either side: 0x10 | 0x02 | 0x40 takes the right,
    // the left and the right one. A Super key neither hinders the combination nor replaces one of
    // the three.
    const Case cases[] = {
        {"left control, shift, alt, Q", 0x01 | 0x02 | 0x04, 20, 1},
        {"right control, shift, alt, Q", 0x10 | 0x20 | 0x40, 20, 1},
        {"mixed sides", 0x10 | 0x02 | 0x40, 20, 1},
        {"with a Super key too", 0x07 | 0x08, 20, 1},
        {"no alt", 0x01 | 0x02, 20, 0},
        {"no shift", 0x01 | 0x04, 20, 0},
        {"no control", 0x02 | 0x04, 20, 0},
        {"super instead of alt", 0x01 | 0x02 | 0x08, 20, 0},
        {"another key", 0x07, 21, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.stop, desk::ah_stop_combo(c.mods, c.key));
    }
}

TEST(AgentState, GateWithoutAgent) {
    ah_state s;
    desk::ah_init(&s, 1);
    // A block and a running pause are set by hand, yet input passes: both apply only while an
    // agent is active, so a viewer's own input is not held back by them.
    s.blocked = 1;
    s.paused_until = kT0 + 1;
    EXPECT_EQ(1, desk::ah_event_ok(&s, kT0, 0));
    desk::ah_set_allowed(&s, 0);
    EXPECT_EQ(1, desk::ah_event_ok(&s, kT0, 0));
}

TEST(AgentOutbox, SeventhMessageAndLongValues) {
    ah_outbox out;
    // The outbox holds six messages and drops what comes after: "6" is lost and the last slot
    // keeps "5", so earlier messages are never overwritten.
    for (int i = 0; i < 7; ++i) desk::ah_queue(&out, "k", std::to_string(i).c_str());
    EXPECT_EQ(6, out.count);
    EXPECT_STREQ("5", out.entries[5].value);

    ah_outbox big;
    // 998 ASCII bytes, then a 3-byte character across the 999-byte limit.
    const std::string text = std::string(998, 'x') + "\xE2\x82\xAC";
    // The key is cut to 15 characters. The value would be 998 + 3 = 1001 bytes, so its last
    // character is dropped whole.
    desk::ah_queue(&big, "a-key-that-is-too-long", text.c_str());
    EXPECT_STREQ("a-key-that-is-t", big.entries[0].key);
    EXPECT_EQ(std::string(998, 'x'), big.entries[0].value);
    desk::ah_queue(nullptr, "k", "v");  // nothing to tell
}

}  // namespace
