// The receiving side of reliable messages fed raw fragments: header checks, acknowledgements,
// late duplicates, a header that changes mid-message, and revocation of offer announcements.
#include <string>
#include <vector>

#include "bytes.h"
#include "reliable.h"
#include "session_pair.h"

namespace {

struct Frag {
    uint32_t msg_id;
    uint8_t kind;
    uint16_t index;
    uint16_t count;
    uint32_t total;
    size_t payload;
};

std::vector<uint8_t> body_of(const Frag& f) {
    std::vector<uint8_t> b(zn::kRelHeaderLen + f.payload, 'm');
    zn::put_u32(b.data(), f.msg_id);
    b[4] = f.kind;
    zn::put_u16(b.data() + 5, f.index);
    zn::put_u16(b.data() + 7, f.count);
    zn::put_u32(b.data() + 9, f.total);
    return b;
}

class ReliableRx : public test::SessionPair {
protected:
    void SetUp() override {
        start();
        bring_up();
    }
    // Feeds one fragment to the viewer; returns how many acknowledgements it queued.
    size_t feed_raw(const std::vector<uint8_t>& body) {
        std::lock_guard<std::recursive_mutex> hold(viewer->lock);
        const size_t before = viewer->st.queues[zn::kQControl].count;
        zn::on_rel_frame(viewer, body.data(), body.size());
        return viewer->st.queues[zn::kQControl].count - before;
    }
    size_t feed(const Frag& f) { return feed_raw(body_of(f)); }
    uint32_t last_done() {
        std::lock_guard<std::recursive_mutex> hold(viewer->lock);
        return viewer->rel.have_last ? viewer->rel.last_done : 0;
    }
};

TEST_F(ReliableRx, InconsistentHeadersAreIgnoredWithoutAcknowledgement) {
    const Frag bad[] = {
        {1, 2, 0, 0, 0, 0},                // no fragments
        {1, 2, 1, 1, 10, 10},              // index past count
        {1, 2, 0, 1050, 1'048'577, 1000},  // over 1 MiB
        {1, 2, 0, 1, 1500, 1000},          // count does not match total
        {1, 2, 0, 2, 1500, 999},           // a fragment before the last short
        {1, 2, 1, 2, 1500, 499},           // the last one short
        {1, 2, 0, 1, 1000, 1001},          // payload over 1000
        {1, 2, 0, 1, 0, 1},                // empty message with a payload
    };
    for (const Frag& f : bad) EXPECT_EQ(feed(f), 0u) << f.index << "/" << f.count << " " << f.total;
    std::vector<uint8_t> cut = body_of({1, 2, 0, 1, 0, 0});
    cut.resize(zn::kRelHeaderLen - 1);
    EXPECT_EQ(feed_raw(cut), 0u);
    EXPECT_TRUE(viewer_seen.blobs.empty());
}

TEST_F(ReliableRx, EmptyMessageIsDeliveredAndALateDuplicateOnlyAcknowledged) {
    EXPECT_EQ(feed({3, 1, 0, 1, 0, 0}), 1u);
    EXPECT_EQ(viewer_seen.clips, std::vector<std::string>{""});
    EXPECT_EQ(feed({3, 1, 0, 1, 0, 0}), 1u);
    EXPECT_EQ(viewer_seen.clips.size(), 1u);
}

TEST_F(ReliableRx, LateCopyOfAnOlderMessageIsNotDeliveredOverANewerOne) {
    EXPECT_EQ(feed({20, 1, 0, 1, 3, 3}), 1u);
    EXPECT_EQ(feed({21, 1, 0, 1, 2, 2}), 1u);
    EXPECT_EQ(feed({20, 1, 0, 1, 3, 3}), 1u);  // a resend that arrived late
    EXPECT_EQ(viewer_seen.clips, (std::vector<std::string>{"mmm", "mm"}));
}

TEST_F(ReliableRx, FragmentWithAnotherHeaderForTheSameNumberIsDropped) {
    EXPECT_EQ(feed({4, 2, 0, 2, 1500, 1000}), 1u);
    EXPECT_EQ(feed({4, 3, 1, 2, 1500, 500}), 1u);  // another kind
    EXPECT_TRUE(viewer_seen.blobs.empty());
    EXPECT_EQ(feed({4, 2, 0, 2, 1500, 1000}), 1u);  // duplicate
    EXPECT_EQ(feed({4, 2, 1, 2, 1500, 500}), 1u);
    ASSERT_EQ(viewer_seen.blobs.size(), 1u);
    EXPECT_EQ(viewer_seen.blobs[0].second.size(), 1500u);
}

TEST_F(ReliableRx, AnotherMessageDropsThePartialOne) {
    EXPECT_EQ(feed({5, 2, 0, 2, 1500, 1000}), 1u);
    EXPECT_EQ(feed({6, 1, 0, 1, 3, 3}), 1u);
    EXPECT_EQ(feed({5, 2, 1, 2, 1500, 500}), 1u);  // reopens the inbox for 5 without fragment 0
    EXPECT_TRUE(viewer_seen.blobs.empty());
    EXPECT_EQ(viewer_seen.clips, std::vector<std::string>{"mmm"});
}

TEST_F(ReliableRx, RevokedAnnouncementsAreAcknowledgedButNeverCompleted) {
    EXPECT_EQ(feed({7, 5, 0, 3, 2500, 1000}), 1u);
    {
        std::lock_guard<std::recursive_mutex> hold(viewer->lock);
        zn::rel_revoke_inbox(viewer, zn::kRelOffer, 0, false);
        EXPECT_FALSE(viewer->rel.in.in_use);
    }
    EXPECT_EQ(feed({7, 5, 1, 3, 2500, 1000}), 1u);
    EXPECT_EQ(feed({7, 5, 2, 3, 2500, 500}), 1u);
    EXPECT_EQ(feed({7, 5, 0, 3, 2500, 1000}), 1u);
    EXPECT_EQ(last_done(), 0u);
    EXPECT_EQ(feed({6, 5, 0, 1, 10, 10}), 1u);  // older than the revocation
    EXPECT_EQ(last_done(), 0u);
    EXPECT_EQ(feed({8, 5, 0, 1, 10, 10}), 1u);  // announced after it
    EXPECT_EQ(last_done(), 8u);
}

TEST_F(ReliableRx, RevocationKeepsAMessageOfAnotherKindAndRisesToIt) {
    EXPECT_EQ(feed({9, 2, 0, 2, 1001, 1000}), 1u);
    {
        std::lock_guard<std::recursive_mutex> hold(viewer->lock);
        zn::rel_revoke_inbox(viewer, zn::kRelOffer, 0, false);
        EXPECT_TRUE(viewer->rel.in.in_use);
        EXPECT_EQ(viewer->rel.given_up, 9u);
    }
    EXPECT_EQ(feed({9, 2, 1, 2, 1001, 1}), 1u);
    ASSERT_EQ(viewer_seen.blobs.size(), 1u);
    EXPECT_EQ(viewer_seen.blobs[0].first, 2);
}

TEST_F(ReliableRx, SessionResetForgetsTheInboxButNotTheMessageNumbers) {
    EXPECT_EQ(zn_ep_send_clip(viewer, "x"), 0);
    EXPECT_EQ(feed({10, 2, 0, 2, 1001, 1000}), 1u);
    zn_ep_close(viewer);
    std::lock_guard<std::recursive_mutex> hold(viewer->lock);
    EXPECT_FALSE(viewer->rel.in.in_use);
    EXPECT_FALSE(viewer->rel.out.busy);
    EXPECT_EQ(viewer->rel.counter, 1u);
}

}  // namespace
