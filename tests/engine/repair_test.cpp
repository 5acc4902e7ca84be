// Loss repair between two endpoints: the viewer's missing list, the host's NACK service and its
// report service (loss, parity, relay cap, the encoder's rate).
#include <sodium.h>

#include "bytes.h"
#include "media.h"
#include "repair.h"
#include "time_units.h"
#include "session_pair.h"

namespace {

using namespace zn;

class Repair : public test::SessionPair {
protected:
    void SetUp() override {
        start();
        bring_up();
        net.run_for(10 * kMs);
    }

    // One repairable frame sent by the host; returns its packet number.
    uint64_t send_repairable() {
        std::lock_guard<std::recursive_mutex> hold(host->lock);
        const uint8_t b[4] = {1, 2, 3, 4};
        queue_frame(host, kQVideo, kFrameVideo, b, sizeof b, true, 0);
        const uint64_t pn = host->st.tx_pn;
        pace_and_drain(host, net.now());
        return pn;
    }

    std::vector<uint8_t> nack(const std::vector<uint64_t>& pns, uint8_t flags, bool good_tag) {
        std::vector<uint8_t> d(11 + 6 * pns.size() + 8);
        d[0] = kPacketNack;
        put_u64(d.data() + 1, kConn);
        d[9] = flags;
        d[10] = static_cast<uint8_t>(pns.size());
        for (size_t i = 0; i < pns.size(); ++i) put_u48(d.data() + 11 + 6 * i, pns[i]);
        uint8_t mac[32];
        zn_hmac256(mac, keys_.nack, 32, d.data(), 11 + 6 * pns.size());
        if (!good_tag) mac[0] ^= 1;
        std::memcpy(d.data() + 11 + 6 * pns.size(), mac, 8);
        return d;
    }

    size_t resends_after(const Ip4Addr& from, const std::vector<uint8_t>& d) {
        std::lock_guard<std::recursive_mutex> hold(host->lock);
        ep_receive(host, from, d.data(), d.size(), net.now());
        const size_t n = host->st.queues[kQResend].count;
        queue_clear(host->st.queues[kQResend], host->pool);
        for (size_t i = 0; i < kRingSlots; ++i) {
            host->ring.slots[i].resend_queued = false;
            host->ring.slots[i].last_resend_us = 0;
        }
        return n;
    }

    // A receive report as the viewer would send it.
    void report(uint32_t number, uint32_t asked, uint32_t repair_us, uint32_t bytes,
                uint32_t clock, uint64_t highest = 0) {
        uint8_t b[kReportLen] = {};
        put_u32(b, number);
        put_u48(b + 4, highest);
        put_u32(b + 14, bytes);
        put_u32(b + 30, 20'000);
        put_u32(b + 42, asked);
        put_u32(b + 46, repair_us);
        put_u32(b + 50, clock);
        put_u32(b + 54, 500);
        std::lock_guard<std::recursive_mutex> hold(host->lock);
        on_report_frame(host, b, sizeof b, net.now());
    }
};

TEST_F(Repair, AGapOfSixHundredNumbersBecomesFiveHundredTwelveEntries) {
    std::lock_guard<std::recursive_mutex> hold(viewer->lock);
    LossRx& l = viewer->st.loss;
    const uint64_t base = l.highest;
    const uint32_t t = static_cast<uint32_t>(net.now());
    loss_on_packet(viewer, base + 601, t, net.now());
    EXPECT_EQ(l.n_missing, 512u);
    EXPECT_EQ(l.highest, base + 601);
    // The oldest 88 numbers of the gap were not listed; the listed ones are the newest.
    for (uint32_t i = 0; i < l.n_missing; ++i) EXPECT_GE(l.missing[i].pn, base + 89);
    // A late one that was never asked for raises the largest late arrival.
    loss_on_packet(viewer, base + 300, t, net.now() + 3 * kMs);
    EXPECT_EQ(l.n_missing, 511u);
    EXPECT_EQ(l.late_max_us, 3 * kMs);
}

TEST_F(Repair, LongSenderPauseIsCountedLostWithoutAsking) {
    std::lock_guard<std::recursive_mutex> hold(viewer->lock);
    LossRx& l = viewer->st.loss;
    const uint64_t lost_before = viewer->st.counters.packets_lost;
    loss_on_packet(viewer, l.highest + 5, l.last_send_time + 300'000, net.now());
    EXPECT_EQ(l.n_missing, 0u);
    EXPECT_EQ(viewer->st.counters.packets_lost, lost_before + 4);
}

TEST_F(Repair, NackServiceChecksTagAndRelayFlag) {
    {
        std::lock_guard<std::recursive_mutex> hold(host->lock);
        host->sess.relay.present = true;
        host->sess.relay.addr = sim::loopback(9, 21701);
    }
    const uint64_t pn = send_repairable();
    const Ip4Addr relay = sim::loopback(9, 21701);
    struct Case { const char* name; std::vector<uint64_t> pns; uint8_t flags; bool tag; Ip4Addr from; size_t want; };
    const Case cases[] = {
        {"valid", {pn}, 0, true, viewer_addr, 1},
        {"wrong tag", {pn}, 0, false, viewer_addr, 0},
        {"no numbers", {}, 0, true, viewer_addr, 0},
        {"relay flag from elsewhere", {pn}, 1, false, viewer_addr, 0},
        {"relay flag from the relay", {pn}, 1, false, relay, 1},
        {"relay flag from the relay's address, another port", {pn}, 1, false, sim::loopback(9, 1), 0},
        {"never sent", {pn + 50}, 0, true, viewer_addr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(resends_after(c.from, nack(c.pns, c.flags, c.tag)), c.want);
    }
    // Within the minimum gap of the last resend the same packet is not sent again.
    const auto one = nack({pn}, 0, true);
    {
        std::lock_guard<std::recursive_mutex> hold(host->lock);
        ep_receive(host, viewer_addr, one.data(), one.size(), net.now());
        EXPECT_EQ(host->st.queues[kQResend].count, 1u);
        queue_clear(host->st.queues[kQResend], host->pool);
        host->ring.slot(pn).resend_queued = false;
    }
    EXPECT_EQ(resends_after(viewer_addr, nack({pn}, 0, true)), 0u);
    net.clock.advance_us(150 * kMs);
    EXPECT_EQ(resends_after(viewer_addr, nack({pn}, 0, true)), 1u);
}

TEST_F(Repair, ParityFollowsLossAndRepairTime) {
    struct Case { const char* name; uint32_t asked_per_1000; uint32_t repair_us; double want; };
    const Case cases[] = {
        {"clean", 0, 30'000, 0},
        {"loss but quick repairs", 10, 10'000, 0},
        {"loss and slow repairs", 10, 30'000, 0.25},
        {"heavy loss", 100, 30'000, 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_lock<std::recursive_mutex> hold(host->lock);
        host->st.rep = ReportState{};
        host->st.parity = 0;
        const uint64_t sent = host->st.counters.data_packets_sent;
        host->st.rep.loss_sent_at = sent;
        host->st.counters.data_packets_sent = sent + 1000;
        hold.unlock();
        report(1, c.asked_per_1000, c.repair_us, 0, 0);
        EXPECT_EQ(stats(host).parity, c.want);
    }
    // Parity goes off once 5 s passed since the last report that asked for it.
    {
        std::lock_guard<std::recursive_mutex> hold(host->lock);
        host->st.rep.loss = 0;
        host->st.rep.repair_us = 0;
    }
    net.clock.advance_us(4 * kSec);
    report(2, 0, 0, 0, 0);
    EXPECT_EQ(stats(host).parity, 0.5);
    net.clock.advance_us(2 * kSec);
    report(3, 0, 0, 0, 0);
    EXPECT_EQ(stats(host).parity, 0);
}

TEST_F(Repair, FixedParityStays) {
    std::unique_lock<std::recursive_mutex> hold(host->lock);
    host->env_parity = 0.3;
    host->st.counters.data_packets_sent += 1000;
    hold.unlock();
    report(1000, 0, 0, 0, 0);
    EXPECT_EQ(stats(host).parity, 0.3);
}

TEST_F(Repair, RelayCapsTheRateAndTheEncoderHearsOfIt) {
    struct Case { const char* name; uint32_t cap_bps; double parity; double want; };
    const Case cases[] = {
        {"8 Mbit/s", 8'000'000, 0, 6'250'000},
        {"8 Mbit/s with parity 0.25", 8'000'000, 0.25, 5'000'000},
        {"a tiny cap keeps 200 kbit/s", 300'000, 0, 200'000},
    };
    uint32_t n = 1000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_lock<std::recursive_mutex> hold(host->lock);
        host->sess.via_relay = true;
        host->sess.relay.present = true;
        host->sess.relay.rate_cap_bps = c.cap_bps;
        host->env_parity = c.parity;
        host->st.rc.rate_bps = 20'000'000;
        hold.unlock();
        host_seen.rates.clear();
        net.clock.advance_us(20 * kMs);
        ++n;
        report(n, 0, 0, n * 1000, static_cast<uint32_t>(net.now()));
        net.clock.advance_us(20 * kMs);
        ++n;
        report(n, 0, 0, n * 1000, static_cast<uint32_t>(net.now()));
        EXPECT_EQ(stats(host).rate_kbps, c.want / 1000);
        EXPECT_EQ(stats(host).pacing_rate_kbps, 2 * c.want / 1000);
        ASSERT_FALSE(host_seen.rates.empty());
        EXPECT_EQ(host_seen.rates.back(), static_cast<uint32_t>(c.want));
    }
}

TEST_F(Repair, ReportsOutOfOrderAreIgnored) {
    report(1005, 0, 0, 100, 1);
    report(1005, 0, 0, 200, 2);
    report(1004, 0, 0, 300, 3);
    std::lock_guard<std::recursive_mutex> hold(host->lock);
    EXPECT_EQ(host->st.rep.last_no, 1005u);
    EXPECT_EQ(host->st.rep.prev_bytes, 100u);
}

TEST_F(Repair, TrafficKeepsReportsAndDeliveryFiguresFlowing) {
    std::vector<uint8_t> frame(20'000, 7);
    for (uint32_t id = 1; id <= 60; ++id) {
        ASSERT_EQ(zn_ep_send_video(host, frame.data(), frame.size(), id, id == 1, 0, net.now()), 0);
        net.run_for(16 * kMs);
    }
    const EngineStats h = stats(host);
    EXPECT_GT(h.delivery_rate_kbps, 1000);
    EXPECT_EQ(stats(viewer).frames_shown, 60u);
    std::lock_guard<std::recursive_mutex> hold(host->lock);
    EXPECT_GT(host->st.rep.last_no, 40u);
    EXPECT_TRUE(host->st.rep.s_have_rates);
    EXPECT_FALSE(host_seen.rates.empty());
}

}  // namespace
