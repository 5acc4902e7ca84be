// The send drain: control frames at once and riding along, paced queues at the pacing rate.
#include <cstring>
#include <vector>

#include "bytes.h"
#include "datagram.h"
#include "frame_walk.h"
#include "seal.h"
#include "session_pair.h"

namespace {

using namespace zn;

class Pacing : public test::SessionPair {
protected:
    void SetUp() override {
        start();
        bring_up();
        net.run_for(10'000);  // the start's pings and controls are out
        net.record = true;
    }

    // Frame types of a host data packet, opened with the host's key.
    std::vector<uint8_t> frame_types(const sim::Datagram& d) {
        uint8_t pt[kMaxPlaintext];
        const uint64_t pn = get_u48(d.bytes.data() + 9);
        const int n = zn_open(keys_.h2v, pn, d.bytes.data(), kDataHeaderLen,
                              d.bytes.data() + kDataHeaderLen, d.bytes.size() - kDataHeaderLen,
                              pt, sizeof pt);
        std::vector<uint8_t> types;
        if (n < 4) return types;
        walk_frames(pt, static_cast<size_t>(n), [&](uint8_t t, const uint8_t*, size_t) {
            types.push_back(t);
            return true;
        });
        return types;
    }

    void queue_video(size_t count, size_t body_len, uint64_t deadline = 0) {
        std::vector<uint8_t> body(body_len, 0x11);
        std::lock_guard<std::recursive_mutex> hold(host->lock);
        for (size_t i = 0; i < count; ++i) {
            ASSERT_EQ(queue_frame(host, kQVideo, kFrameVideo, body.data(), body.size(), true, deadline), 0);
        }
    }

    void queue_control(size_t count) {
        std::lock_guard<std::recursive_mutex> hold(host->lock);
        const uint8_t body[5] = {1, 'k', 1, 0, 'v'};
        for (size_t i = 0; i < count; ++i) queue_frame(host, kQControl, kFrameControl, body, sizeof body, false, 0);
    }

    // Without the viewer's receive reports the rate controller never moves from its start.
    void hold_start_rate() {
        net.filter = [this](const sim::Datagram& d) { return !(d.from == viewer_addr); };
    }

    void drain() {
        std::lock_guard<std::recursive_mutex> hold(host->lock);
        pace_and_drain(host, net.now());
    }
};

TEST_F(Pacing, ControlFramesLeaveWithAnEmptyBucketAndShareAPacket) {
    {
        std::lock_guard<std::recursive_mutex> hold(host->lock);
        host->st.pace.bucket_bytes = -1e9;
        host->st.pace.refill_us = net.now();
    }
    queue_video(1, 100);
    queue_control(3);
    drain();
    const auto sent = data_from(host_addr);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(frame_types(sent[0]), (std::vector<uint8_t>{kFrameControl, kFrameControl, kFrameControl}));
    std::lock_guard<std::recursive_mutex> hold(host->lock);
    EXPECT_EQ(host->st.queues[kQVideo].count, 1u);  // paced traffic waits for the bucket
}

TEST_F(Pacing, ControlFramesShareAPacketButRepairableOnesGoAlone) {
    queue_control(1);
    {
        std::lock_guard<std::recursive_mutex> hold(host->lock);
        const uint8_t audio[20] = {};
        queue_frame(host, kQControl, kFrameAudio, audio, sizeof audio, true, 0);
    }
    queue_control(2);
    drain();
    const auto sent = data_from(host_addr);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(frame_types(sent[0]), std::vector<uint8_t>{kFrameControl});
    EXPECT_EQ(frame_types(sent[1]), std::vector<uint8_t>{kFrameAudio});
    EXPECT_EQ(frame_types(sent[2]), (std::vector<uint8_t>{kFrameControl, kFrameControl}));
}

TEST_F(Pacing, RidersStopAtTheLargestPlaintext) {
    // 1165-byte control frames: the first packet cannot take a second one along.
    std::vector<uint8_t> body(kMaxFrame - kFrameHeaderLen, 0);
    {
        std::lock_guard<std::recursive_mutex> hold(host->lock);
        for (int i = 0; i < 2; ++i) queue_frame(host, kQControl, kFrameText, body.data(), body.size(), false, 0);
    }
    drain();
    const auto sent = data_from(host_addr);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].bytes.size(), kMaxDatagram);
}

TEST_F(Pacing, RepairableFramesAreKeptForResending) {
    queue_video(2, 200);
    drain();
    const auto sent = data_from(host_addr);
    ASSERT_EQ(sent.size(), 2u);
    std::lock_guard<std::recursive_mutex> hold(host->lock);
    for (const auto& d : sent) {
        const uint64_t pn = get_u48(d.bytes.data() + 9);
        const RingSlot& s = host->ring.slot(pn);
        ASSERT_TRUE(s.valid);
        EXPECT_EQ(s.pn, pn);
        EXPECT_EQ(std::vector<uint8_t>(s.bytes, s.bytes + s.len), d.bytes);
        EXPECT_TRUE(host->ring.sent_log[pn % kRingSlots].valid);
    }
}

TEST_F(Pacing, ResendGoesOutUnchangedBeforeVideo) {
    queue_video(1, 300);
    drain();
    const auto first = data_from(host_addr).at(0);
    const uint64_t pn = get_u48(first.bytes.data() + 9);
    queue_video(1, 300);
    {
        std::lock_guard<std::recursive_mutex> hold(host->lock);
        RingSlot& s = host->ring.slot(pn);
        QEntry* e = host->pool.get();
        e->resend = true;
        e->resend_pn = pn;
        e->len = s.len;
        std::memcpy(e->bytes, s.bytes, s.len);
        s.resend_queued = true;
        queue_push(host->st.queues[kQResend], e);
    }
    drain();
    const auto sent = data_from(host_addr);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1].bytes, first.bytes);
    std::lock_guard<std::recursive_mutex> hold(host->lock);
    EXPECT_FALSE(host->ring.slot(pn).resend_queued);
}

TEST_F(Pacing, ExpiredEntriesAreDroppedUnsent) {
    queue_video(3, 100, net.now() - 1);
    queue_video(1, 100, net.now() + 1'000'000);
    drain();
    EXPECT_EQ(data_from(host_addr).size(), 1u);
}

TEST_F(Pacing, EveryEighthPickTakesAReliableFragment) {
    {
        std::lock_guard<std::recursive_mutex> hold(host->lock);
        const uint8_t frag[8] = {};
        for (int i = 0; i < 3; ++i) queue_frame(host, kQReliable, kFrameReliable, frag, sizeof frag, false, 0);
    }
    queue_video(20, 100);
    drain();
    std::vector<uint8_t> order;
    for (const auto& d : data_from(host_addr)) order.push_back(frame_types(d).at(0));
    ASSERT_EQ(order.size(), 23u);
    for (size_t i = 0; i < order.size(); ++i) {
        SCOPED_TRACE(i);
        const bool reliable_turn = i == 7 || i == 15 || i == 22;
        EXPECT_EQ(order[i], reliable_turn ? kFrameReliable : kFrameVideo);
    }
}

TEST_F(Pacing, BucketHoldsThePacingRate) {
    // 8 Mbit/s is a million bytes a second, each packet charged its frame plus 63 bytes.
    constexpr size_t kBody = 1000;
    constexpr double kCharge = kBody + 3 + kPacketOverhead;
    hold_start_rate();
    queue_video(1500, kBody);
    net.run_for(1'000'000);
    size_t video = 0;
    for (const auto& d : data_from(host_addr)) video += d.bytes.size() == kMinDataPacket + 3 + kBody;
    const double charged = video * kCharge;
    // One bucket's worth (12,000 bytes) may go at the start.
    EXPECT_NEAR(charged, 1'000'000, 12'000 + kCharge);
    EngineStats s = stats(host);
    EXPECT_GT(s.queued_bytes, 0u);
}

TEST_F(Pacing, SendRateIsMeasuredOverQuarterSeconds) {
    hold_start_rate();
    queue_video(1500, 1000);
    net.run_for(1'000'000);
    std::lock_guard<std::recursive_mutex> hold(host->lock);
    EXPECT_TRUE(host->st.pace.have_send_rate);
    // Wire bytes are 28 fewer than the charge per packet: about 8e6 x 1038 / 1066.
    EXPECT_NEAR(host->st.pace.send_rate_bps, 8e6 * 1038 / 1066, 0.1 * 8e6);
}

}  // namespace
