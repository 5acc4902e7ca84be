// The pad block's rules on plain data: rumble orders and their sequence, the routers' sense of
// a deliberate move, pad ids and what the controller is asked to play.
#include <gtest/gtest.h>

#include <string>

#include "pad_block.h"

namespace {

using desk::PadBlock;
using desk::PadRouter;
using desk::RumbleOrder;

// Every refused row breaks one rule, so a failure points at that rule. The accepted rows pin the
// upper limits: a 64-bit pad id, a 32-bit sequence, strengths to 255 and 1000 ms.
TEST(RumbleOrders, OnlyFiveExactNumbersWithinRange) {
    struct Row {
        const char* text;
        bool ok;
    };
    const Row rows[] = {
        {"7 1 255 0 1000", true},
        {"18446744073709551615 4294967295 0 0 0", true},
        {"7 1 0 0 0", true},     // a stop
        {"7 1 255 0 0", false},  // strengths for no time
        {"0 1 1 1 10", false},
        {"-1 1 1 1 10", false},
        {"+5 1 1 1 10", false},
        {"7  1 1 1 10", false},
        {"7 1 1 1 10 ", false},
        {" 7 1 1 1 10", false},
        {"18446744073709551616 1 1 1 10", false},  // 2^64
        {"7 4294967296 1 1 10", false},
        {"7 1 256 1 10", false},
        {"7 1 1 1 1001", false},
        {"7 1 1 1", false},
        {"7 1 1 1 10 3", false},
        {"7 1 1 1 1e2", false},
        {"", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        RumbleOrder o;
        EXPECT_EQ(r.ok, desk::parse_rumble_order(r.text, o));
    }
    RumbleOrder o;
    // Five different values show that no two fields are swapped. Leading zeros are allowed and
    // stay decimal: 0042 is 42, not octal 34.
    ASSERT_TRUE(desk::parse_rumble_order("0042 9 3 4 500", o));
    EXPECT_EQ(42u, o.pad);
    EXPECT_EQ(9u, o.seq);
    EXPECT_EQ(3, o.large);
    EXPECT_EQ(4, o.small);
    EXPECT_EQ(500u, o.ms);
}

TEST(RumbleOrders, NewerSequencesOnlyAcrossTheWrap) {
    PadBlock b;
    b.pad.id = 5;
    // The first order is taken even with the highest 32-bit sequence. Its deadline is the current
    // time plus its length: 1000 + 100 = 1100.
    desk::take_rumble_order(b, {5, 4294967295u, 10, 20, 100}, 1000);
    EXPECT_EQ(10, b.pad.large);
    EXPECT_EQ(1100u, b.pad.deadline_ms);
    desk::take_rumble_order(b, {5, 4294967295u, 99, 99, 100}, 1000);  // the same sequence
    EXPECT_EQ(10, b.pad.large);
    // Sequence 7 is 8 steps past 4294967295 across the wrap, so only the pad id can refuse this
    // order.
    desk::take_rumble_order(b, {6, 7, 99, 99, 100}, 1000);  // another pad id
    EXPECT_EQ(10, b.pad.large);
    desk::take_rumble_order(b, {5, 0, 0, 0, 0}, 1010);  // wraps: newer, and stops
    EXPECT_EQ(0, b.pad.large);
    EXPECT_EQ(0u, b.pad.last_seq);
    // A plain comparison would call this newer than 0, but modulo 2^32 it lies 296 steps behind.
    desk::take_rumble_order(b, {5, 4294967000u, 50, 50, 100}, 1020);  // older
    EXPECT_EQ(0, b.pad.large);
}

PadState stick(int16_t x, int16_t y) {
    PadState s{};
    s.left_x = x;
    s.left_y = y;
    return s;
}

PadRouter following(uint64_t device) {
    PadRouter r{.id = 1};
    desk::rr_controller(r, device, true, 0);
    return r;
}

// One router takes all steps in order, so each expected result depends on the rows before it;
// reordering them changes the answers.
TEST(Routers, DeliberateMovesOnly) {
    struct Step {
        PadState state;
        int significant;
    };
    PadState pressed{};
    pressed.buttons = 0x1000;
    PadState trigger{};
    trigger.right_trigger = 30;
    PadState trigger_more = trigger;
    trigger_more.right_trigger = 37;  // only 7 more
    // Moves are measured from the last state that counted, not the last one seen: 37 is 7 above 30
    // and refused, then 38 is 8 above 30 and counts, though only 1 above 37.
    PadState trigger_most = trigger;
    trigger_most.right_trigger = 38;
    const Step steps[] = {
        {stick(5000, 0), 1},
        {stick(5100, 50), 0},  // drift around a rest
        {stick(0, 5000), 1},
        {stick(0, 3000), 0},  // back inside
        {pressed, 1},
        {pressed, 0},  // held: once
        {trigger, 1},
        {trigger_more, 0},
        {trigger_most, 1},
        {stick(-32768, -32768), 1},
        {stick(32767, -32768), 1},  // full scale, no overflow
        {stick(32767, -32768), 0},
    };
    PadRouter r = following(3);
    int i = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(i++);
        EXPECT_EQ(s.significant, desk::rr_input(r, 3, s.state, 0));
    }
    EXPECT_EQ(3u, r.target);
    // The last step held no buttons, so this press would count if it came from device 3. Only the
    // device number rules it out.
    EXPECT_EQ(0, desk::rr_input(r, 4, pressed, 0));  // another device
}

TEST(Routers, AnotherControllerDropsTheTargetAndStates) {
    PadRouter r = following(3);
    desk::rr_input(r, 3, stick(9000, 0), 0);
    r.large = 9;
    r.deadline_ms = 50;
    desk::rr_controller(r, 3, false, 10);  // same device, cannot rumble: target goes
    EXPECT_EQ(0u, r.target);
    EXPECT_EQ(9, r.large);  // not expired yet
    // At 60 the deadline of 50 has passed, so the strength is cleared. The stick left at 9000 must
    // go too, or the new controller would inherit the old one's position.
    desk::rr_controller(r, 4, true, 60);
    EXPECT_EQ(0, r.large);
    EXPECT_EQ(0, r.current.left_x);
    EXPECT_EQ(4u, r.device);
}

TEST(PadIds, GrowAndRetire) {
    PadBlock b;
    b.session = 9;
    b.input_allowed = 1;
    b.host_rumble = 1;
    desk::rc_gate(b, true, 5);
    // An id is the time in ms times 1000, raised when needed to stay above the last one: 5 gives
    // 5000, then 5001 within the same ms.
    EXPECT_EQ(5000u, b.pad.id);
    desk::rc_gate(b, false, 5);
    EXPECT_EQ(0u, b.pad.id);
    EXPECT_EQ(5000u, b.retired);
    desk::rc_gate(b, true, 5);  // the same ms: still a new id
    EXPECT_EQ(5001u, b.pad.id);
    // Clearing both ids makes the gate open a new pad with no earlier id to exceed, so the result
    // comes from the time alone.
    b.last_id = 0;
    b.pad.id = 0;
    desk::rc_gate(b, true, UINT64_MAX / 2);  // would overflow: the ms itself
    EXPECT_EQ(UINT64_MAX / 2, b.pad.id);
    // The retired id is announced before the current one, so the host hears the end of 5000 first.
    // The rumble-on then repeats every 1000 ms: sent at 100, nothing due at 1099, due again at
    // 1100.
    const auto off = desk::next_announcement(b, 100);
    EXPECT_STREQ("rumble-off", off.name);
    EXPECT_EQ(5000u, off.pad);
    const auto on = desk::next_announcement(b, 100);
    EXPECT_STREQ("rumble-on", on.name);
    EXPECT_EQ(nullptr, desk::next_announcement(b, 1099).name);
    EXPECT_STREQ("rumble-on", desk::next_announcement(b, 1100).name);
}

TEST(PadPlans, PlayMoveAndStop) {
    PadBlock b;
    b.pad = PadRouter{.id = 7,
                      .device = 2,
                      .target = 2,
                      .deadline_ms = 600,
                      .can_rumble = 1,
                      .large = 10,
                      .small = 20};
    // A command carries the time left until the deadline, 600 - 100 = 500. The block also
    // remembers what was planned, so the same state at 120 yields nothing.
    auto cmds = desk::plan_rumble(b, 100);
    ASSERT_EQ(1u, cmds.size());
    EXPECT_EQ(2u, cmds[0].target);
    EXPECT_EQ(500u, cmds[0].ms);
    EXPECT_TRUE(desk::plan_rumble(b, 120).empty());  // nothing changed
    b.pad.target = 3;                                // moved to another controller
    cmds = desk::plan_rumble(b, 130);
    // The stop for the old target comes before the play on the new one, which gets only the rest:
    // 600 - 130 = 470.
    ASSERT_EQ(2u, cmds.size());
    EXPECT_EQ(2u, cmds[0].target);
    EXPECT_EQ(0, cmds[0].large);
    EXPECT_EQ(3u, cmds[1].target);
    EXPECT_EQ(470u, cmds[1].ms);
    // The deadline itself already counts as over, and the stop is planned once: the call at 700
    // has nothing left to end.
    cmds = desk::plan_rumble(b, 600);  // its time is up
    ASSERT_EQ(1u, cmds.size());
    EXPECT_EQ(0, cmds[0].large + cmds[0].small);
    EXPECT_TRUE(desk::plan_rumble(b, 700).empty());
}

}  // namespace
