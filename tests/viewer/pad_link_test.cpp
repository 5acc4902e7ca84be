// The viewer's pad link on virtual time: a scripted controller's states reach the host only while
// the view may use it and the host allows input; rumble orders reach the controller; losing the
// key window lets go of the pad and retires its id.
#include <cstring>
#include <functional>
#include <string>

#include "platform/headless/controllers.h"
#include "viewer_fixture.h"

namespace {

using namespace viewer_test;
using platform::headless::ScriptedControllers;

class PadLink : public ViewerFixture {
  protected:
    void SetUp() override {
        make_controllers = [this] {
            auto c = std::make_unique<ScriptedControllers>();
            pads = c.get();
            pad = c->attach({"Pad", true, true, false, {}});
            return c;
        };
        ViewerFixture::SetUp();
        desk::ViewerPlatform p = platform();
        p.watch_app_active = [this](std::function<void(bool)> changed) {
            app_active = std::move(changed);
            return std::make_shared<int>(0);
        };
        desk::zv_use_platform(p);
    }
    void host_says(const char* name, const char* value) {
        zn_ep_send_control(host, name, value);
        run(40'000);
    }
    void press(uint16_t buttons) {
        platform::ControllerReading r;
        r.buttons = buttons;
        r.left_y = 1.0;
        pads->set_reading(pad, r);
        run(40'000);
    }
    std::string host_control(const std::string& name) const {
        std::string last;
        for (const auto& c : host_seen.controls)
            if (c.first == name) last = c.second;
        return last;
    }

    ScriptedControllers* pads = nullptr;
    uint64_t pad = 0;
    std::function<void(bool)> app_active;  // tells the hub, as the desktop would
};

TEST_F(PadLink, NothingGoesOutBeforeTheHostAllowsInput) {
    shown_and_up();
    ASSERT_NE(pads, nullptr);
    host_says("pad", "uinput");
    press(platform::kPadA);
    EXPECT_EQ(0, host_controls("pad-on", "1"));
    EXPECT_TRUE(host_seen.pads.empty());
    host_says("input", "on");
    EXPECT_EQ(1, host_controls("pad-on", "1"));
    press(platform::kPadA | platform::kPadB);
    ASSERT_FALSE(host_seen.pads.empty());
    PadState got{};
    std::memcpy(&got, host_seen.pads.back().data(), sizeof got);
    EXPECT_EQ(platform::kPadA | platform::kPadB, got.buttons);
    EXPECT_EQ(32767, got.left_y);
    EXPECT_EQ("", host_control("rumble-on"));  // the host cannot rumble
}

TEST_F(PadLink, TheHostsRumbleFollowsTheController) {
    shown_and_up();
    host_says("pad", "uinput");
    host_says("rumble-cap", "1");
    host_says("input", "on");
    const std::string id = host_control("rumble-on");
    ASSERT_FALSE(id.empty());
    host_says("rumble", (id + " 1 40 200 300").c_str());
    EXPECT_TRUE(pads->rumbles().empty());  // not before the controller was really used
    press(platform::kPadA);                // the order still running plays for what is left of it
    auto calls = pads->rumbles();
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(40 * 257, calls[0].low);
    EXPECT_EQ(200 * 257, calls[0].high);
    EXPECT_LT(calls[0].ms, 300u);
    host_says("rumble", (id + " 2 40 200 300").c_str());  // renewed: stopped and played again
    calls = pads->rumbles();
    ASSERT_EQ(3u, calls.size());
    EXPECT_EQ(0, calls[1].low + calls[1].high);
    EXPECT_GE(calls[2].ms, 250u);
    EXPECT_LE(calls[2].ms, 300u);
    host_says("rumble", (id + " 2 90 90 300").c_str());  // an old sequence
    host_says("rumble", "bogus");
    EXPECT_EQ(3u, pads->rumbles().size());
    host_says("rumble", (id + " 3 0 0 0").c_str());  // a stop
    EXPECT_EQ(0, pads->rumbles().back().low);
}

TEST_F(PadLink, LosingTheKeyWindowLetsGoOfThePad) {
    shown_and_up();
    host_says("pad", "uinput");
    host_says("rumble-cap", "1");
    host_says("input", "on");
    press(platform::kPadA);
    const std::string id = host_control("rumble-on");
    ASSERT_FALSE(id.empty());
    window.active = false;
    run(40'000);
    EXPECT_EQ(1, host_controls("pad-off", "1"));
    EXPECT_EQ(id, host_control("rumble-off"));
    PadState last{};
    std::memcpy(&last, host_seen.pads.back().data(), sizeof last);
    EXPECT_EQ(0, last.buttons);
    EXPECT_EQ(0, last.left_y);
    window.active = true;  // back: a new pad id
    run(40'000);
    EXPECT_EQ(2, host_controls("pad-on", "1"));
    EXPECT_GT(std::stoull(host_control("rumble-on")), std::stoull(id));
}

TEST_F(PadLink, TheApplicationGoingInactiveLetsGoUntilItIsBack) {
    shown_and_up();
    host_says("pad", "uinput");
    host_says("input", "on");
    press(platform::kPadA);
    ASSERT_TRUE(app_active);
    EXPECT_EQ(1, host_controls("pad-on", "1"));
    app_active(false);  // another application's window became the active one
    run(40'000);
    EXPECT_EQ(1, host_controls("pad-off", "1"));
    PadState last{};
    std::memcpy(&last, host_seen.pads.back().data(), sizeof last);
    EXPECT_EQ(0, last.buttons);
    const size_t sent = host_seen.pads.size();
    press(platform::kPadB);  // not while inactive
    EXPECT_EQ(sent, host_seen.pads.size());
    app_active(true);
    run(40'000);
    press(platform::kPadB);
    EXPECT_EQ(2, host_controls("pad-on", "1"));
    std::memcpy(&last, host_seen.pads.back().data(), sizeof last);
    EXPECT_EQ(platform::kPadB, last.buttons);
}

}  // namespace
