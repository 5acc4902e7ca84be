// Reliable messages between two endpoints on the simulated network: whole delivery over loss,
// replacement, refusal of a second blob, sizes at the fragment edges, and giving up.
#include <sodium.h>

#include <string>
#include <vector>

#include "reliable.h"
#include "session_pair.h"

namespace {

using test::SessionPair;
using zn::set_drop_ratio;

constexpr uint64_t kMs = 1000;
constexpr uint64_t kSec = 1'000'000;

std::string text_of(size_t n, uint32_t seed) {
    std::string s(n, ' ');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('!' + (seed * 31 + i * 7 + (i >> 9)) % 90);
    return s;
}

std::vector<uint8_t> sha256(const void* d, size_t n) {
    std::vector<uint8_t> out(crypto_hash_sha256_BYTES);
    crypto_hash_sha256(out.data(), static_cast<const uint8_t*>(d), n);
    return out;
}

class Reliable : public SessionPair {
protected:
    void SetUp() override {
        ASSERT_EQ(sodium_init() >= 0, true);
        start();
        bring_up();
    }
};

TEST_F(Reliable, MebibyteClipReplacesOneUnderWayAndArrivesWholeOverFivePercentLoss) {
    set_drop_ratio(0.05, 0x2545f4914f6cdd1d);
    const std::string first = text_of(1'048'576, 1);
    const std::string second = text_of(1'048'576, 2);
    ASSERT_EQ(zn_ep_send_clip(viewer, first.c_str()), 0);
    net.run_for(50 * kMs);
    ASSERT_EQ(zn_ep_blob_busy(viewer), 1);
    ASSERT_TRUE(host_seen.clips.empty());
    ASSERT_EQ(zn_ep_send_clip(viewer, second.c_str()), 0);
    ASSERT_TRUE(net.run_until([&] { return zn_ep_blob_busy(viewer) == 0; }, 20 * kSec));
    net.run_for(100 * kMs);
    ASSERT_EQ(host_seen.clips.size(), 1u);
    EXPECT_EQ(host_seen.clips[0].size(), second.size());
    EXPECT_EQ(sha256(host_seen.clips[0].data(), host_seen.clips[0].size()),
              sha256(second.data(), second.size()));
    EXPECT_GT(stats(viewer).reliable_fragments_sent, 1049u);  // resends over the loss
}

TEST_F(Reliable, SecondBlobIsRefusedWhileOneIsUnderWayAndAClipReplacesIt) {
    const std::vector<uint8_t> wallpaper(5000, 0x11);
    const std::vector<uint8_t> cursor = {1, 2, 3, 0, 5};
    int first = 0;
    ASSERT_EQ(zn_ep_send_blob_id(host, 2, wallpaper.data(), wallpaper.size(), &first), 0);
    EXPECT_EQ(zn_ep_blob_busy(host), 1);
    int untouched = -7;
    EXPECT_EQ(zn_ep_send_blob_id(host, 3, cursor.data(), cursor.size(), &untouched), -2);
    EXPECT_EQ(untouched, -7);
    EXPECT_EQ(zn_ep_send_clip(host, "newer"), 0);
    ASSERT_TRUE(net.run_until([&] { return zn_ep_blob_busy(host) == 0; }, 2 * kSec));
    net.run_for(10 * kMs);
    EXPECT_EQ(viewer_seen.clips, std::vector<std::string>{"newer"});
    EXPECT_TRUE(viewer_seen.blobs.empty());

    int second = 0;
    ASSERT_EQ(zn_ep_send_blob_id(host, 3, cursor.data(), cursor.size(), &second), 0);
    EXPECT_EQ(second, first + 2);  // the clip took the number between
    ASSERT_TRUE(net.run_until([&] { return !viewer_seen.blobs.empty(); }, 2 * kSec));
    EXPECT_EQ(viewer_seen.blobs[0].first, 3);
    EXPECT_EQ(viewer_seen.blobs[0].second, cursor);
    EXPECT_TRUE(viewer_seen.blobs_terminated);
}

TEST_F(Reliable, BadKindsLengthsAndNoSessionAreRefused) {
    const std::vector<uint8_t> big(1'048'577, 'x');
    struct Case {
        int kind;
        size_t len;
    };
    for (const Case c : {Case{1, 4}, Case{256, 4}, Case{-1, 4}, Case{2, big.size()}}) {
        EXPECT_EQ(zn_ep_send_blob(host, c.kind, big.data(), c.len), -1) << c.kind << " " << c.len;
    }
    const std::string long_text(1'048'577, 'y');
    EXPECT_EQ(zn_ep_send_clip(host, long_text.c_str()), -1);
    EXPECT_EQ(zn_ep_blob_busy(host), 0);
    zn_ep_close(host);
    EXPECT_EQ(zn_ep_send_clip(host, "a"), -1);
    EXPECT_EQ(zn_ep_send_blob(host, 2, big.data(), 4), -1);
    EXPECT_EQ(zn_ep_blob_busy(host), 0);
}

TEST_F(Reliable, SizesAtTheFragmentEdgesArriveWithTheirLengths) {
    struct Case {
        size_t len;
        uint64_t fragments;
    };
    for (const Case c : {Case{0, 1}, Case{1000, 1}, Case{1001, 2}, Case{1'048'576, 1049}}) {
        std::vector<uint8_t> data(c.len);
        for (size_t i = 0; i < c.len; ++i) data[i] = static_cast<uint8_t>(i * 13 + c.len);
        const uint64_t before = stats(host).reliable_fragments_sent;
        viewer_seen.blobs.clear();
        ASSERT_EQ(zn_ep_send_blob(host, 6, data.data(), data.size()), 0);
        ASSERT_TRUE(net.run_until([&] { return !viewer_seen.blobs.empty(); }, 10 * kSec)) << c.len;
        ASSERT_TRUE(net.run_until([&] { return zn_ep_blob_busy(host) == 0; }, 1 * kSec));
        EXPECT_EQ(viewer_seen.blobs.size(), 1u);
        EXPECT_EQ(viewer_seen.blobs[0].second, data) << c.len;
        EXPECT_EQ(stats(host).reliable_fragments_sent - before, c.fragments) << c.len;
    }
    EXPECT_TRUE(viewer_seen.blobs_terminated);
}

TEST_F(Reliable, UnacknowledgedMessageIsGivenUpTwentySecondsAfterItWasAccepted) {
    const std::vector<uint8_t> data(3000, 7);
    const uint64_t accepted = net.now();
    ASSERT_EQ(zn_ep_send_blob(host, 4, data.data(), data.size()), 0);
    std::lock_guard<std::recursive_mutex> hold(host->lock);
    zn::ro_timer(host, accepted + 20 * kSec);
    EXPECT_EQ(zn_ep_blob_busy(host), 1);
    EXPECT_EQ(host->st.queues[zn::kQReliable].count, 3u);  // every fragment queued once
    zn::ro_timer(host, accepted + 20 * kSec + 1);
    EXPECT_EQ(zn_ep_blob_busy(host), 0);
}

}  // namespace
