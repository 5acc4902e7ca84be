// Media through the real rendezvous service's relay on the simulated network: the rate settles
// under a relay's ticket cap, and a viewer whose direct path is slow moves its session to a much
// closer relay.
#include <gtest/gtest.h>


#include "media_pair.h"
#include "rv_harness.h"

namespace {

using namespace rvtest;

constexpr uint64_t kMs = 1000;
constexpr uint64_t kSec = 1000 * kMs;

bool between(const sim::Datagram& d, const Ip4Addr& a, const Ip4Addr& b) {
    return (d.from == a && d.to == b) || (d.from == b && d.to == a);
}

// Host, viewer and the service with its relay on one net; not movable (endpoints point into it).
struct World {
    World() = default;
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    void start(uint16_t cap_kbps, uint32_t route) {
        rendezvous::Config cfg;
        cfg.relay_addr = kRelay;
        cfg.relay_rate_kbps = cap_kbps;
        service = std::make_unique<ServiceNode>(net, std::move(cfg));
        host.cfg.password = "correct horse";
        host.cfg.user = &host_seen;
        host.cfg.on_status = test::on_status;
        host.cfg.on_recovery = test::on_recovery;
        host.cfg.on_rate = test::on_rate;
        host.ep = net.add_endpoint(host.cfg, kHostAddr);
        ASSERT_NE(host.ep, nullptr);
        ASSERT_EQ(zn_ep_set_addressing(host.ep, 0, nullptr, 0), 0);
        ASSERT_TRUE(net.run_until([&] { return host_seen.has_status(1, host_seen_id()); }, 5 * kSec));
        viewer.cfg.route_mode = route;
        viewer.cfg.user = &viewer_seen;
        viewer.cfg.on_status = test::on_status;
        viewer.cfg.on_video = test::on_video;
        viewer.ep = net.add_endpoint(viewer.cfg, kViewerAddr);
        ASSERT_NE(viewer.ep, nullptr);
        ConnectArgs a{};
        a.target = host.ep->my_id;
        a.password = "correct horse";
        ASSERT_EQ(zn_ep_connect_with(viewer.ep, &a), 0);
        ASSERT_TRUE(net.run_until([&] { return zn_ep_video_epoch(viewer.ep) != 0 && zn_ep_video_epoch(host.ep) != 0; },
                                  15 * kSec));
        source.host = host.ep;
        source.seen = &host_seen;
    }
    std::string host_seen_id() const {
        for (const auto& s : host_seen.statuses) {
            if (s.first == 1) return s.second;
        }
        return "-";
    }
    void run(uint64_t us, uint64_t step_us = 1000) {
        const uint64_t end = net.now() + us;
        while (net.now() < end) {
            source.tick(net.now());
            net.step(step_us);
        }
    }
    EngineStats stats(zn_ep* ep) {
        EngineStats s{};
        zn_ep_get_stats(ep, &s);
        return s;
    }

    sim::SimNet net;
    std::unique_ptr<ServiceNode> service;
    Peer host{ZN_ROLE_HOST};
    Peer viewer{ZN_ROLE_VIEWER};
    test::Seen host_seen, viewer_seen;
    test::VideoSource source;
};

TEST(RelayMedia, RateSettlesAtTheRelayCeilingWithoutAStandingQueue) {
    World w;
    auto& net = w.net;
    auto& host = w.host;
    auto& viewer = w.viewer;
    auto& source = w.source;
    auto& host_seen = w.host_seen;
    auto stats = [&](zn_ep* ep) { return w.stats(ep); };
    net.link.delay_us = 5 * kMs;
    w.start(8000, ZN_ROUTE_RELAY);
    ASSERT_EQ(stats(viewer.ep).relay, 1u);
    source.follow_rate = true;
    source.skip_when_backlogged = true;
    w.run(8 * kSec);
    // (0.8 x 8 Mbit/s - 150 kbit/s) / (1 + 0): the encoder is told 6.25 Mbit/s.
    const EngineStats h = stats(host.ep);
    EXPECT_EQ(h.parity, 0);
    EXPECT_EQ(h.rate_kbps, 6250);
    ASSERT_FALSE(host_seen.rates.empty());
    // on_rate moves only on changes over 7 %, so the encoder's target may lag that much.
    EXPECT_NEAR(host_seen.rates.back(), 6'250'000, 0.07 * 6'250'000);
    EXPECT_LT(h.min_delay_ms, 4.0);  // below the low threshold: no standing queue
    const EngineStats v = stats(viewer.ep);
    EXPECT_LT(v.queue_delay_ms, 4.0);
    EXPECT_GE(v.frames_shown, source.sent() * 95 / 100);
    EXPECT_EQ(v.waiting_for_key_frame, 0u);
}

TEST(RelayMedia, ViewerMovesToAMuchCloserRelayAfterThreeSeconds) {
    struct Case { const char* name; uint64_t direct_one_way_ms; bool moves; };
    const Case cases[] = {
        {"direct 90 ms round trip, relay 2 ms", 45, true},
        {"direct 10 ms round trip: under 20 ms, no move", 5, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        auto& net = w.net;
        auto& host = w.host;
        auto& viewer = w.viewer;
        auto& viewer_seen = w.viewer_seen;
        auto stats = [&](zn_ep* ep) { return w.stats(ep); };
        auto run = [&](uint64_t us) { w.run(us); };
        net.delay_of = [&](const sim::Datagram& d) {
            return between(d, kHostAddr, kViewerAddr) ? c.direct_one_way_ms * kMs : 1 * kMs;
        };
        w.start(0, ZN_ROUTE_ANY);
        EXPECT_EQ(stats(viewer.ep).relay, 0u);
        run(2500 * kMs);
        EXPECT_EQ(stats(viewer.ep).relay, 0u);  // not before 3 s since the lookup's answer
        run(2500 * kMs);
        const EngineStats v = stats(viewer.ep);
        EXPECT_EQ(v.relay, c.moves ? 1u : 0u);
        std::vector<std::string> sixes;
        for (const auto& s : viewer_seen.statuses) {
            if (s.first == 6) sixes.push_back(s.second);
        }
        if (c.moves) {
            ASSERT_EQ(sixes.size(), 2u);
            EXPECT_EQ(sixes[1], "через реле (оно ближе: 2 мс против 90 мс)");
            // Both sides now talk through the relay, and the picture goes on.
            EXPECT_EQ(stats(host.ep).relay, 1u);
            const uint64_t shown = v.frames_shown;
            run(1 * kSec);
            EXPECT_GT(stats(viewer.ep).frames_shown, shown + 50);
            EXPECT_LT(stats(viewer.ep).rtt_ms, 20);
        } else {
            EXPECT_EQ(sixes.size(), 1u);
        }
        EXPECT_GT(v.frames_shown, 200u);
    }
}

}  // namespace
