// Video, audio and key frames between two endpoints on the simulated network: in-order delivery
// under loss, parity, key-frame asks and their answers.
#include <cstdlib>

#include "bytes.h"
#include "frame_walk.h"
#include "reassembly.h"
#include "seal.h"
#include "media_pair.h"
#include "repair.h"
#include "time_units.h"

namespace {

using namespace zn;

class Media : public test::MediaPair {
protected:
    bool carries_key_fragment(const sim::Datagram& d) {
        if (!(d.from == host_addr) || d.bytes[0] != kPacketData) return false;
        uint8_t pt[kMaxPlaintext];
        const uint64_t pn = get_u48(d.bytes.data() + 9);
        const int n = zn_open(keys_.h2v, pn, d.bytes.data(), kDataHeaderLen,
                              d.bytes.data() + kDataHeaderLen, d.bytes.size() - kDataHeaderLen, pt,
                              sizeof pt);
        bool key = false;
        if (n >= 4) {
            walk_frames(pt, static_cast<size_t>(n), [&](uint8_t t, const uint8_t* b, size_t len) {
                key |= t == kFrameVideo && len >= kFragHeaderLen && (b[8] & kFragKey);
                return true;
            });
        }
        return key;
    }
    ~Media() override { unsetenv("ZENTRA_FEC"); }
    void drop_host_data(bool on) {
        if (!on) {
            net.filter = nullptr;
            return;
        }
        net.filter = [this](const sim::Datagram& d) {
            return !(d.from == host_addr && d.bytes[0] == kPacketData);
        };
    }
};

TEST_F(Media, SixtyFramesASecondOfFortyKilobytesArriveInOrderDespiteFivePercentDrop) {
    net.link.delay_us = 1 * kMs;
    start_media();
    set_drop_ratio(0.05, 0x9e3779b97f4a7c15);
    run(10 * kSec);
    set_drop_ratio(0);
    sending = false;
    run(1 * kSec);
    ASSERT_EQ(source.sent(), 600u);
    expect_in_order_and_whole();
    EXPECT_GE(viewer_seen.frames.size(), 594u);  // 99 %
    const EngineStats v = stats(viewer);
    EXPECT_GT(v.packets_asked_again, 0u);
    EXPECT_EQ(v.frames_shown, viewer_seen.frames.size());
    EXPECT_EQ(v.last_frame, viewer_seen.frames.back());
    EXPECT_EQ(v.waiting_for_key_frame, 0u);
}

TEST_F(Media, FixedParityRebuildsLostFragmentsWithoutAsking) {
    setenv("ZENTRA_FEC", "0.25", 1);
    net.link.delay_us = 1 * kMs;
    start_media();
    set_drop_ratio(0.02);
    run(3 * kSec);
    set_drop_ratio(0);
    sending = false;
    run(1 * kSec);
    expect_in_order_and_whole();
    EXPECT_GE(viewer_seen.frames.size(), source.sent() * 99 / 100);
    const EngineStats h = stats(host);
    const EngineStats v = stats(viewer);
    EXPECT_EQ(h.parity, 0.25);
    // 36 data fragments a frame, ceil(0.25 x 36) = 9 groups.
    EXPECT_EQ(h.parity_fragments_sent, 9u * source.sent());
    EXPECT_GT(v.fragments_rebuilt, 0u);
}

TEST_F(Media, LostKeyFrameIsAskedForAgainUntilOneArrives) {
    start_media();
    source.skip_when_backlogged = true;
    // Every key-frame fragment of the first 400 ms is lost: the first key frame and the answers.
    net.filter = [this](const sim::Datagram& d) { return !carries_key_fragment(d); };
    run(400 * kMs);
    net.filter = nullptr;
    EXPECT_TRUE(viewer_seen.frames.empty());
    run(1 * kSec);
    ASSERT_GE(host_seen.recoveries.size(), 2u);
    EXPECT_EQ(host_seen.recoveries[0], 0u);  // nothing shown yet: ask from 0
    ASSERT_FALSE(viewer_seen.frames.empty());
    EXPECT_EQ(viewer_seen.frame_flags[0] & 1, 1u);
    expect_in_order_and_whole();
    EXPECT_GE(stats(viewer).key_frames_shown, 1u);
}

TEST_F(Media, StalledPictureAsksForAKeyFrameAndComesBack) {
    start_media();
    run(500 * kMs);
    ASSERT_FALSE(viewer_seen.frames.empty());
    const size_t before = viewer_seen.frames.size();
    drop_host_data(true);  // resends are lost too: the frames of this spell never complete
    run(300 * kMs);
    drop_host_data(false);
    run(1 * kSec);
    expect_in_order_and_whole();
    ASSERT_EQ(host_seen.recoveries.size(), 1u);
    const EngineStats v = stats(viewer);
    EXPECT_EQ(v.recoveries, 1u);
    EXPECT_GT(v.frames_skipped, 0u);
    // The picture went on from the key frame that answered the ask.
    bool key_after = false;
    for (size_t i = before; i < viewer_seen.frames.size(); ++i) key_after |= viewer_seen.frame_flags[i] & 1;
    EXPECT_TRUE(key_after);
    EXPECT_GT(viewer_seen.frames.back(), host_seen.recoveries[0]);
}

TEST_F(Media, UndecodableFrameFreezesThePictureUntilAKeyFrame) {
    start_media();
    run(300 * kMs);
    ASSERT_FALSE(viewer_seen.frames.empty());
    const uint32_t bad = viewer_seen.frames.back();
    zn_ep_request_recovery(viewer, bad);
    EXPECT_EQ(stats(viewer).waiting_for_key_frame, 1u);
    zn_ep_request_recovery(viewer, bad + 1);  // a wait already runs: no second ask
    const size_t frozen = viewer_seen.frames.size();
    run(500 * kMs);
    EXPECT_EQ(host_seen.recoveries, std::vector<uint32_t>{bad});
    ASSERT_GT(viewer_seen.frames.size(), frozen);
    EXPECT_EQ(viewer_seen.frame_flags[frozen] & 1, 1u);  // the first frame after the wait is a key
    EXPECT_EQ(stats(viewer).recoveries, 1u);
    EXPECT_EQ(stats(viewer).waiting_for_key_frame, 0u);
    expect_in_order_and_whole();
}

TEST_F(Media, AudioGoesThroughAsItComes) {
    start_media();
    const uint8_t pkt[3] = {1, 2, 3};
    std::vector<uint8_t> big(1001, 0);
    EXPECT_EQ(zn_ep_send_audio(host, big.data(), big.size(), 1, 0), -1);
    EXPECT_EQ(zn_ep_send_audio(host, pkt, sizeof pkt, 7, net.now()), 0);
    EXPECT_EQ(zn_ep_send_audio(host, big.data(), 1000, 8, net.now()), 0);
    EXPECT_EQ(zn_ep_send_audio_in_session(host, zn_ep_video_epoch(host) + 1, pkt, 3, 9, 0), -1);
    net.run_for(20 * kMs);
    ASSERT_EQ(viewer_seen.audio.size(), 2u);
    EXPECT_EQ(viewer_seen.audio[0].first, 7u);
    EXPECT_EQ(viewer_seen.audio[0].second, std::vector<uint8_t>(pkt, pkt + 3));
    EXPECT_EQ(viewer_seen.audio[1].second.size(), 1000u);
    zn_ep_close(host);
    EXPECT_EQ(zn_ep_send_audio(host, pkt, sizeof pkt, 10, 0), -1);
    EXPECT_EQ(zn_ep_send_video(host, pkt, sizeof pkt, 1, 1, 0, 0), -1);
}

TEST_F(Media, RepeatedAskIsAnsweredOnceWhileItsAnswerIsQueued) {
    start_media();
    std::vector<uint8_t> frame(5 * 1139, 1);
    // The queue is held back so that the fragments wait.
    {
        std::lock_guard<std::recursive_mutex> hold(host->lock);
        for (uint32_t id = 1; id <= 4; ++id) ASSERT_EQ(send_video(host, frame.data(), frame.size(), id, 0, 0, 0, net.now()), 0);
        const uint8_t ask[8] = {3, 0, 0, 0, 0, 0, 0, 0};
        on_key_ask_frame(host, ask, sizeof ask, net.now());
        // Frames 3 and 4 went: they build on what the viewer lost.
        EXPECT_EQ(host->st.queues[kQVideo].count, 10u);
        ASSERT_EQ(send_video(host, frame.data(), frame.size(), 5, 1, 0, 0, net.now()), 0);
        on_key_ask_frame(host, ask, sizeof ask, net.now() + 100 * kMs);  // answer still queued
        const uint8_t older[8] = {2, 0, 0, 0, 0, 0, 0, 0};
        on_key_ask_frame(host, older, sizeof older, net.now() + 100 * kMs);
        EXPECT_EQ(host->st.queues[kQVideo].count, 15u);
    }
    EXPECT_EQ(host_seen.recoveries, std::vector<uint32_t>{3});
}

}  // namespace
