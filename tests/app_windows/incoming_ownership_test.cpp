// The request window's revisions: reading revision texts, registering requests, and late or
// repeated steps from many threads.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "app/incoming_ownership.h"

namespace {

using incoming_window::Ownership;
using incoming_window::Presentation;
using incoming_window::read_revision;

// Each revision has exactly one accepted spelling: "0" reads, but "0007" and "+7" do not, although
// a lenient parser would take both as 7. The largest 64-bit value reads, and one more gives no
// value instead of wrapping to 0.
TEST(IncomingRevision, OnlyCanonicalDecimalsRead) {
    const std::vector<std::pair<std::string, std::optional<uint64_t>>> cases = {
        {"7", 7},
        {"0", 0},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},
        {"0007", std::nullopt},
        {"+7", std::nullopt},
        {"-7", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"7 ", std::nullopt},
        {"0x7", std::nullopt},
    };
    for (const auto& [text, want] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(read_revision(text), want);
    }
}

TEST(IncomingOwnership, RequestsGetNewRevisionsAndKeepTheirFirstTimes) {
    Ownership o;
    EXPECT_FALSE(o.request("", 1, 2, 0));
    EXPECT_FALSE(o.request(std::string(513, 'r'), 1, 2, 0));
    // 512 characters is the longest id accepted; the empty id and the one of 513 are refused
    // above. Refusals use up no number, so this request still gets revision 1.
    const auto a = o.request(std::string(512, 'a'), 100, std::nullopt, 9);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->revision, 1u);
    // The queue length is capped, so 9 is kept as 3.
    EXPECT_EQ(a->queued, 3u);
    // The same request again: first known times win, a missing queue length keeps the old one.
    const auto again = o.request(a->req, 200, 300, std::nullopt);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->revision, 2u);
    EXPECT_EQ(again->received_at, 100u);
    // The first call gave no deadline, so 300 is the first known one and is taken, while the
    // received time stays at 100.
    EXPECT_EQ(again->deadline_at, 300u);
    EXPECT_EQ(again->queued, 3u);
    // Registering the same id again still makes the earlier key stale.
    EXPECT_FALSE(o.current(*a));
    EXPECT_TRUE(o.current(*again));
    // Another request starts afresh.
    const auto b = o.request("b", std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(b->received_at, std::nullopt);
    EXPECT_EQ(b->queued, 0u);
}

TEST(IncomingOwnership, StaleAndRepeatedStepsDoNothing) {
    Ownership o;
    const auto a = *o.request("a", 1, std::nullopt, 0);
    const auto b = *o.request("b", 1, std::nullopt, 0);
    // Registering b displaced a, so a can no longer begin even though it never did.
    EXPECT_FALSE(o.begin(a));
    EXPECT_TRUE(o.begin(b));
    EXPECT_FALSE(o.begin(b));
    EXPECT_TRUE(o.present(b));
    EXPECT_FALSE(o.present(b));
    EXPECT_TRUE(o.same_rendered_request("b"));
    EXPECT_FALSE(o.close_for("a"));
    const auto cleared = o.close_for("b");
    ASSERT_TRUE(cleared);
    // A newer request came before the clear ran: the clear does nothing.
    o.request("c", 1, std::nullopt, 0);
    // Registering c took a later revision than the clear's key, so that key is no longer current.
    EXPECT_FALSE(o.begin_clear(*cleared));
    const auto again = o.clear();
    EXPECT_TRUE(o.begin_clear(again));
    EXPECT_FALSE(o.begin_clear(again));
    EXPECT_FALSE(o.same_rendered_request("b"));
}

// Many registering threads and many late, repeated begin and present tasks: each revision is
// begun at most once and presented at most once.
TEST(IncomingOwnership, EachRevisionIsBegunAndPresentedAtMostOnce) {
    // Shared by all six threads with no lock around the calls, so it has to guard its own state.
    Ownership o;
    std::mutex keys_mutex;
    std::vector<Presentation> keys;
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 400; ++i) {
                // The two ids alternate, so the threads keep displacing each other's requests.
                auto key = o.request(i % 2 ? "a" : "b", uint64_t(i), std::nullopt, uint64_t(t));
                std::lock_guard hold(keys_mutex);
                keys.push_back(*key);
            }
        });
    }
    std::mutex counts_mutex;
    std::map<uint64_t, int> begun, presented;
    std::vector<std::thread> steps;
    for (int t = 0; t < 3; ++t) {
        steps.emplace_back([&] {
            size_t next = 0;
            while (!stop.load()) {
                std::optional<Presentation> key;
                {
                    std::lock_guard hold(keys_mutex);
                    // Each step thread walks the growing list round and round, so old keys are
                    // offered again long after they went stale.
                    if (!keys.empty()) key = keys[next++ % keys.size()];
                }
                if (!key) continue;
                const bool b = o.begin(*key);
                const bool p = o.present(*key);
                // Locked only after both calls, so begin and present really do race between the
                // threads.
                std::lock_guard hold(counts_mutex);
                if (b) ++begun[key->revision];
                if (p) ++presented[key->revision];
            }
        });
    }
    for (auto& t : threads) t.join();
    // Set once registering is over; the step threads are joined before the maps are read without a
    // lock.
    stop.store(true);
    for (auto& t : steps) t.join();
    // A revision displaced before a thread could begin it has no entry, so this proves at most
    // once, not exactly once.
    for (const auto& [revision, n] : begun) EXPECT_EQ(n, 1) << revision;
    for (const auto& [revision, n] : presented) EXPECT_EQ(n, 1) << revision;
}

}  // namespace
