// Game-controller states from viewer to host on the simulated network: the host's "pad" switch,
// held presses, sticks centred when trailers stop, the viewer's own end of trailers, and the
// neutral state at the session's end.
#include <cstring>

#include "input.h"
#include "session_pair.h"

namespace {

using test::SessionPair;

constexpr uint64_t kMs = 1000;

PadState pad(uint16_t buttons, uint8_t lt = 0, int16_t lx = 0) {
    PadState s{};
    s.buttons = buttons;
    s.left_trigger = lt;
    s.left_x = lx;
    return s;
}

class PadPair : public SessionPair {
protected:
    void SetUp() override {
        start();
        bring_up();
        zn_ep_send_control(host, "pad", "xinput");
        ASSERT_TRUE(net.run_until([&] { return viewer_seen.has_control("pad", "xinput"); }, 100 * kMs));
    }

    PadState reported() {
        std::lock_guard<std::recursive_mutex> hold(host->lock);
        PadState s;
        std::memcpy(&s, host->st.last_pad, sizeof s);
        return s;
    }
    void send(const PadState& s) { zn_ep_send_pad(viewer, &s); }
    uint32_t next() { return zn_ep_input_next(viewer); }
    uint64_t trailers() {
        std::lock_guard<std::recursive_mutex> hold(viewer->lock);
        return viewer->st.in_tx.pad_trailers;
    }
};

TEST_F(PadPair, ChannelFollowsTheHostsPadControl) {
    const struct {
        const char* value;
        bool on;
    } cases[] = {{"none", false}, {"uinput", true}, {"", false}, {"xinput", true}};
    uint16_t buttons = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        viewer_seen.controls.clear();
        zn_ep_send_control(host, "pad", c.value);
        ASSERT_TRUE(net.run_until([&] { return viewer_seen.has_control("pad", c.value); }, 100 * kMs));
        const uint32_t before = next();
        send(pad(++buttons));
        EXPECT_EQ(next(), before + (c.on ? 1 : 0));
    }
}

TEST_F(PadPair, PressShorterThanTheSamplingIsReportedForFortyMilliseconds) {
    send(pad(1));
    const uint64_t pressed_at = net.now();
    uint64_t on_at = 0, off_at = 0;
    for (int i = 0; i < 200 && off_at == 0; ++i) {
        if (net.now() == pressed_at + 10 * kMs) send(pad(0));
        net.step(1 * kMs);
        const uint16_t b = reported().buttons;
        if (b == 1 && on_at == 0) on_at = net.now();
        if (b == 0 && on_at != 0) off_at = net.now();
    }
    ASSERT_NE(on_at, 0u);
    ASSERT_NE(off_at, 0u);
    EXPECT_EQ(off_at - on_at, 40 * kMs);
    // Exactly two reports: pressed, then released.
    ASSERT_EQ(host_seen.pads.size(), 2u);
    EXPECT_EQ(host_seen.pads[0][0], 1);
    EXPECT_EQ(host_seen.pads[1], std::vector<uint8_t>(12, 0));
}

TEST_F(PadPair, TriggerCrossingThirtyIsAnEventWhileOtherChangesRideTheTrailers) {
    const struct {
        uint8_t lt;
        int16_t lx;
        uint32_t events;
    } steps[] = {{100, 0, 1}, {120, 0, 1}, {120, 500, 1}, {29, 500, 2}, {29, 500, 2}, {30, 500, 3}};
    for (const auto& s : steps) {
        SCOPED_TRACE(int{s.lt});
        send(pad(0, s.lt, s.lx));
        EXPECT_EQ(next(), s.events);
    }
    net.run_for(100 * kMs);
    const PadState r = reported();
    EXPECT_EQ(r.left_trigger, 30);
    EXPECT_EQ(r.left_x, 500);
}

TEST_F(PadPair, ButtonAndStickChangedTogetherBothReachTheHost) {
    send(pad(1, 0, 800));
    net.run_for(1'000 * kMs);  // held: only trailers of the same state follow
    const PadState r = reported();
    EXPECT_EQ(r.buttons, 1);
    EXPECT_EQ(r.left_x, 800);
}

TEST_F(PadPair, SticksCentreOnTheHostWhenTrailersStop) {
    send(pad(0, 0, 1000));
    ASSERT_TRUE(net.run_until([&] { return reported().left_x == 1000; }, 100 * kMs));
    net.run_for(120 * kMs);  // trailers keep coming while the stick is held
    EXPECT_EQ(reported().left_x, 1000);
    net.filter = [&](const sim::Datagram& d) { return d.from != viewer_addr; };
    net.run_for(240 * kMs);
    EXPECT_EQ(reported().left_x, 1000);
    ASSERT_TRUE(net.run_until([&] { return reported().left_x == 0; }, 120 * kMs));
}

TEST_F(PadPair, ViewerStopsTrailersAQuarterSecondAfterTheStateWentNeutral) {
    send(pad(0, 0, 1000));
    net.run_for(100 * kMs);
    send(pad(0));
    const uint64_t neutral_at = net.now();
    net.run_for(200 * kMs);
    const uint64_t during = trailers();
    net.run_until([&] { return net.now() >= neutral_at + 260 * kMs; }, 1'000 * kMs);
    const uint64_t after = trailers();
    EXPECT_GT(after, during);  // trailers went on for the quarter second
    net.run_for(500 * kMs);
    EXPECT_EQ(trailers(), after);
    EXPECT_EQ(reported().left_x, 0);
}

TEST_F(PadPair, SessionEndReportsNeutralOnlyAfterAStateThatWasNot) {
    const struct {
        const char* name;
        PadState last;
        size_t extra_reports;
    } cases[] = {{"held button", pad(4), 1}, {"released", pad(0), 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!is_up(host)) {
            bring_up();
            zn_ep_send_control(host, "pad", "xinput");
            net.run_for(20 * kMs);
        }
        send(pad(2));
        send(c.last);
        net.run_for(100 * kMs);
        const std::vector<uint8_t> last(reinterpret_cast<const uint8_t*>(&c.last),
                                        reinterpret_cast<const uint8_t*>(&c.last) + 12);
        ASSERT_EQ(host_seen.pads.back(), last);
        const size_t before = host_seen.pads.size();
        zn_ep_close(host);
        ASSERT_EQ(host_seen.pads.size(), before + c.extra_reports);
        EXPECT_EQ(host_seen.pads.back(), std::vector<uint8_t>(12, 0));
        net.run_for(20 * kMs);
        ASSERT_FALSE(is_up(viewer));
    }
}

}  // namespace
