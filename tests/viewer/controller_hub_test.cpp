// The controller hub on virtual time over scripted pads: who owns the controller, device ids,
// readings as pad states, rumble and its safety lock.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ac_hub.h"
#include "platform/headless/controllers.h"
#include "platform/headless/executor.h"

namespace {

using platform::headless::RumbleCall;
using platform::headless::ScriptedControllers;

// Drives the controller hub over scripted pads and a hand-moved clock, and checks the exact order
// of callbacks a client hears. The address of a Viewer goes to ac_new as the user pointer; the
// static callbacks cast it back and append one line of text to its log. take() hands the log over
// and empties it, so a check covers what came since the last take(). attach() plugs a pad in and
// moves the clock on one slow pump, after which the hub has noticed it. Changes of ownership are
// heard at once, without moving the clock.
struct Viewer {
    std::vector<std::string> log;
    desk::AcClient* client = nullptr;
    // The id from the latest connected call, which is 0 once the controller has gone. Rumble calls
    // must name this id, not the one attach() returns.
    uint64_t device = 0;

    static void owned(void* u, int o) { at(u).log.push_back("own " + std::to_string(o)); }
    static void connected(void* u, uint64_t d, int r) {
        at(u).device = d;
        at(u).log.push_back("conn " + std::to_string(d) + " " + std::to_string(r));
    }
    // Only the device, the buttons and the snapshot flag are logged; sticks and triggers are
    // checked through pad_state_of instead.
    static void state(void* u, uint64_t d, const PadState* s, int snap) {
        at(u).log.push_back("state " + std::to_string(d) + " " + std::to_string(s->buttons) +
                            (snap != 0 ? " snap" : " live"));
    }
    static Viewer& at(void* u) { return *static_cast<Viewer*>(u); }
    std::vector<std::string> take() { return std::exchange(log, {}); }
};

class Hub : public ::testing::Test {
  protected:
    Hub() {
        auto backend = std::make_unique<ScriptedControllers>();
        // Taken before the move below hands the backend to the hub, so the tests can still script
        // the pads. It is good only as long as the hub keeps the backend.
        pads = backend.get();
        hub =
            std::make_shared<desk::AcHub>(exec.make_queue("hub"), std::move(backend), exec.clock());
    }
    // Runs before the fields go, so the hub and both viewers still exist while the clients are
    // freed. A viewer that was not added passes its null client.
    ~Hub() override {
        for (Viewer* v : {&a, &b}) hub->free(v->client);
    }
    void add(Viewer& v) {
        v.client = desk::ac_new(hub, {Viewer::owned, Viewer::connected, Viewer::state}, &v);
    }
    uint64_t attach(bool gamepad = true, bool rumble = true) {
        const uint64_t id = pads->attach({"Pad", gamepad, rumble, false, {}});
        exec.advance_us(desk::AcHub::kSlowPumpUs);
        return id;
    }
    base::ManualClock clock;
    platform::headless::HeadlessExecutor exec{clock};
    ScriptedControllers* pads = nullptr;
    std::shared_ptr<desk::AcHub> hub;
    Viewer a, b;
};

using Log = std::vector<std::string>;

TEST_F(Hub, ASecondViewerTakesTheControllerOver) {
    add(a);
    add(b);
    const uint64_t pad = attach();
    desk::ac_set_active(a.client, true);
    EXPECT_EQ((Log{"own 1", "conn 1 1", "state 1 0 snap"}), a.take());
    desk::ac_set_active(b.client, true);
    // The loser gets a snapshot with no buttons, then the disconnect, then the loss of ownership.
    // The new owner sees the same pad under a new id, 2.
    EXPECT_EQ((Log{"state 1 0 snap", "conn 0 0", "own 0"}), a.take());
    EXPECT_EQ((Log{"own 1", "conn 2 1", "state 2 0 snap"}), b.take());
    EXPECT_EQ(1, pads->open_count(pad));
    // The first viewer giving up changes nothing for the owner.
    desk::ac_set_active(a.client, false);
    EXPECT_TRUE(a.take().empty());
    desk::ac_set_active(b.client, false);
    EXPECT_EQ((Log{"state 2 0 snap", "conn 0 0", "own 0"}), b.take());
    EXPECT_EQ(0, pads->open_count(pad));  // closed on revoke
}

TEST_F(Hub, ReactivationGivesTheSameViewerANewDeviceId) {
    add(a);
    attach();
    desk::ac_set_active(a.client, true);
    a.take();
    // An inactive application takes the controller from its owner in the same order as a takeover
    // does.
    hub->set_app_active(false);
    EXPECT_EQ((Log{"state 1 0 snap", "conn 0 0", "own 0"}), a.take());
    desk::ac_set_active(a.client, true);  // still wanted, but nothing while inactive
    EXPECT_TRUE(a.take().empty());
    // A wish standing at this moment is granted without another ac_set_active call, again under a
    // fresh id.
    hub->set_app_active(true);
    EXPECT_EQ((Log{"own 1", "conn 2 1", "state 2 0 snap"}), a.take());
}

TEST_F(Hub, LiveChangesDisconnectAndAFlightStick) {
    add(a);
    attach(/*gamepad=*/false);
    // Ownership does not depend on a usable pad: the viewer is told it owns the controller and
    // that none is there.
    desk::ac_set_active(a.client, true);
    EXPECT_EQ((Log{"own 1", "conn 0 0"}), a.take());  // a joystick that is no gamepad
    const uint64_t pad = attach(true, /*rumble=*/false);
    EXPECT_EQ((Log{"conn 1 0", "state 1 0 snap"}), a.take());
    platform::ControllerReading r;
    r.buttons = platform::kPadA;
    pads->set_reading(pad, r);
    exec.advance_us(desk::AcHub::kFastPumpUs);
    exec.advance_us(desk::AcHub::kFastPumpUs);  // an unchanged reading sends nothing
    EXPECT_EQ((Log{"state 1 4096 live"}), a.take());
    // The A button is still down when the pad goes. The snapshot that follows takes the buttons
    // from 4096 to 0 under id 1, so nothing stays pressed after the disconnect.
    pads->detach(pad);
    exec.advance_us(desk::AcHub::kFastPumpUs);
    // The owner hears the controller go, then that no other one is there.
    EXPECT_EQ((Log{"state 1 0 snap", "conn 0 0", "conn 0 0"}), a.take());
    exec.advance_us(desk::AcHub::kSlowPumpUs * 4);
    EXPECT_TRUE(a.take().empty());  // and nothing more until a controller comes
    attach();
    EXPECT_EQ((Log{"conn 2 1", "state 2 0 snap"}), a.take());
}

TEST_F(Hub, ReadingsBecomePadStates) {
    struct Row {
        double in;
        uint8_t trigger;
        int16_t stick;
    };
    // One input feeds both a trigger (0 to 255) and a stick (-32767 to 32767). 0.5 rounds up from
    // 127.5 to 128 and from 16383.5 to 16384; -1.5 is clamped to 0 and -32767. NaN and infinity
    // become 0, not full deflection. 0.001 gives 0.255, so 0, and 32.767, so 33.
    for (const Row c : {Row{0.5, 128, 16384}, Row{-1.5, 0, -32767}, Row{1.0, 255, 32767},
                        Row{std::nan(""), 0, 0}, Row{INFINITY, 0, 0}, Row{0.001, 0, 33}}) {
        SCOPED_TRACE(c.in);
        platform::ControllerReading r;
        r.left_trigger = c.in;
        r.right_y = c.in;
        const PadState s = desk::pad_state_of(r);
        EXPECT_EQ(c.trigger, s.left_trigger);
        EXPECT_EQ(c.stick, s.right_y);
    }
}

TEST_F(Hub, RumbleAndItsLimits) {
    add(a);
    const uint64_t pad = attach();
    desk::ac_set_active(a.client, true);
    const uint64_t dev = a.device;
    EXPECT_EQ(1, desk::ac_rumble(a.client, dev, 40, 200, 500));
    EXPECT_EQ(0, desk::ac_rumble(a.client, dev + 1, 40, 200, 500));  // a stale device id
    EXPECT_EQ(0, desk::ac_rumble(nullptr, dev, 40, 200, 500));
    EXPECT_EQ(0, desk::ac_rumble(a.client, dev, 40, 200, 1001));  // NO: only stops
    EXPECT_EQ(1, desk::ac_rumble(a.client, dev, 9, 9, 100));
    EXPECT_EQ(0, desk::ac_rumble(a.client, dev, 9, 9, 0));
    EXPECT_EQ(1, desk::ac_rumble(a.client, dev, 0, 0, 0));  // nothing runs: nothing to stop
    // Four calls reach the pad: the first start, the stop made by the refused 1001 ms request, the
    // second start, and the stop from a duration of 0. The last request finds nothing running and
    // adds none.
    const auto calls = pads->rumbles();
    ASSERT_EQ(4u, calls.size());
    // An 8-bit strength times 257 fills 16 bits: 40 becomes 10280 and 255 would become 65535.
    EXPECT_EQ(40 * 257, calls[0].low);
    EXPECT_EQ(200 * 257, calls[0].high);
    EXPECT_EQ(500u, calls[0].ms);
    EXPECT_EQ(pad, calls[0].id);
    for (int i : {1, 3}) EXPECT_EQ(0, calls[i].low + calls[i].high + calls[i].ms) << i;
    EXPECT_EQ(9 * 257, calls[2].low);
}

TEST_F(Hub, ARumbleThatWillNotStopLocksNewOnesUntilItEnds) {
    add(a);
    const uint64_t pad = attach();
    desk::ac_set_active(a.client, true);
    EXPECT_EQ(1, desk::ac_rumble(a.client, a.device, 255, 255, 400));
    pads->set_refuse(pad, true);
    // The stop before the new rumble fails: nothing new starts, and that is not a failure.
    EXPECT_EQ(0, desk::ac_rumble(a.client, a.device, 10, 10, 100));
    const uint64_t until = hub->blocked_until_ms();
    // No time has passed since the 400 ms rumble began, so the lock must reach its end. Now is
    // rounded up to whole milliseconds, and 399 leaves one for rounding.
    EXPECT_GE(until, (clock.now_us() + 999) / 1000 + 399);
    pads->set_refuse(pad, false);
    EXPECT_EQ(0, desk::ac_rumble(a.client, a.device, 10, 10, 100));  // still locked
    exec.advance_us(400'000);
    EXPECT_EQ(1, desk::ac_rumble(a.client, a.device, 10, 10, 100));
    // A controller that refuses to play, with nothing running: a failure.
    pads->set_refuse(pad, true);
    // 200 ms outlasts the 100 ms rumble, so no stop is needed first and the refusal is of the
    // start itself.
    exec.advance_us(200'000);
    EXPECT_EQ(-1, desk::ac_rumble(a.client, a.device, 10, 10, 100));
}

}  // namespace
