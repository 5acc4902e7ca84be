// The controller hub over SDL2: its virtual gamepad is picked and read with y growing upward,
// rumble reaches it scaled and stops when the controller closes, a flight stick is never picked,
// and SDL leaves the process's signals alone.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <utility>
#include <vector>

#include "ac_hub.h"
#include "platform/headless/executor.h"
#include "platform/sdl_controllers.h"

namespace {

// What the callbacks were told. A device of 0 means that no controller is picked, and a can_rumble
// of -1 that the callback has not run, which sets it apart from a plain no.
struct Seen {
    uint64_t device = 0;
    int can_rumble = -1;
    std::vector<PadState> states;
    std::vector<std::pair<uint16_t, uint16_t>> rumbles;
};

// The callbacks capture nothing and find their Seen through u, the pointer start_hub hands to
// ac_new. The pad state is copied because only a pointer to it is passed in.
desk::AcCallbacks callbacks() {
    return {[](void*, int) {},
            [](void* u, uint64_t d, int r) {
                static_cast<Seen*>(u)->device = d;
                static_cast<Seen*>(u)->can_rumble = r;
            },
            [](void* u, uint64_t, const PadState* s, int) {
                static_cast<Seen*>(u)->states.push_back(*s);
            }};
}

class SdlHub : public ::testing::Test {
  protected:
    std::unique_ptr<platform::VirtualPad> attach(platform::VirtualPad::Kind kind) {
        return platform::VirtualPad::attach(
            kind, [this](uint16_t l, uint16_t h) { seen.rumbles.emplace_back(l, h); });
    }
    void start_hub() {
        auto backend = platform::make_sdl_controllers();
        ASSERT_NE(backend, nullptr);
        hub =
            std::make_shared<desk::AcHub>(exec.make_queue("hub"), std::move(backend), exec.clock());
        client = desk::ac_new(hub, callbacks(), &seen);
        // Runs what the hub has queued so far without moving the clock.
        exec.run_due();
    }
    void TearDown() override {
        // The hub is null when start_hub stopped early, and then there is no client to free.
        if (hub) hub->free(client);
    }

    // Declared before exec, which is built on it, so that it is made first and destroyed last.
    base::ManualClock clock;
    platform::headless::HeadlessExecutor exec{clock};
    std::shared_ptr<desk::AcHub> hub;
    desk::AcClient* client = nullptr;
    Seen seen;
};

TEST_F(SdlHub, SdlLeavesTheSignalsAlone) {
    start_hub();
    for (int sig : {SIGINT, SIGTERM}) {
        struct sigaction now {};
        // With a null new action sigaction only reports the current one.
        ASSERT_EQ(0, sigaction(sig, nullptr, &now));
        EXPECT_EQ(SIG_DFL, now.sa_handler) << sig;
    }
}

TEST_F(SdlHub, TheVirtualGamepadIsPickedReadAndRumbled) {
    auto pad = attach(platform::VirtualPad::Kind::gamepad);
    ASSERT_NE(pad, nullptr);
    start_hub();
    desk::ac_set_active(client, true);
    ASSERT_NE(0u, seen.device);
    EXPECT_EQ(1, seen.can_rumble);
    // One spec names an unknown button and the other has an axis value above 32767.
    EXPECT_FALSE(platform::VirtualPad::valid_spec("a,nosuch"));
    EXPECT_FALSE(platform::VirtualPad::valid_spec("lefty=40000"));
    // SDL's y grows downward, so a left y of -32768 is full up and must be read as positive. Its
    // exact negative, 32768, does not fit in 16 bits, so 32767 is expected; the right x likewise
    // ends at -32767, which keeps the range symmetric.
    ASSERT_TRUE(pad->apply("a,start,lefty=-32768,rightx=-32768", true));
    exec.advance_us(desk::AcHub::kFastPumpUs);
    ASSERT_FALSE(seen.states.empty());
    const PadState s = seen.states.back();
    EXPECT_EQ(0x1000 | 0x0010, s.buttons);
    EXPECT_EQ(32767, s.left_y);
    EXPECT_EQ(-32767, s.right_x);
    EXPECT_EQ(1, desk::ac_rumble(client, seen.device, 40, 200, 1000));
    ASSERT_EQ(1u, seen.rumbles.size());
    // Multiplying by 257 spreads 0 to 255 over 0 to 65535 exactly: 40 becomes 10280, 200 becomes
    // 51400 and 255 would become 65535.
    EXPECT_EQ(40 * 257, seen.rumbles[0].first);
    EXPECT_EQ(200 * 257, seen.rumbles[0].second);
    desk::ac_set_active(client, false);  // closing the controller stops it
    ASSERT_EQ(2u, seen.rumbles.size());
    EXPECT_EQ(0, seen.rumbles[1].first + seen.rumbles[1].second);
}

TEST_F(SdlHub, AFlightStickIsNoGamepad) {
    auto stick = attach(platform::VirtualPad::Kind::flight_stick);
    ASSERT_NE(stick, nullptr);
    start_hub();
    desk::ac_set_active(client, true);
    EXPECT_EQ(0u, seen.device);
    auto pad = attach(platform::VirtualPad::Kind::gamepad);  // hot-plugged
    // With no controller picked, a new one is found at the slow pump, so a whole such period has
    // to pass.
    exec.advance_us(desk::AcHub::kSlowPumpUs);
    EXPECT_NE(0u, seen.device);
}

}  // namespace
