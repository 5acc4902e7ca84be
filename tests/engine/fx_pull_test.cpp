// Pulls between two endpoints in session: whole files and listings under loss, the edge cases
// of requesting and serving, and the errors a reader sees.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <iterator>
#include <cstdio>
#include <string>
#include <vector>

#include "bytes.h"
#include "fx_engine.h"
#include "fx_pull_pair.h"

namespace {

using fxtest::Listed;
using fxtest::PullPair;
using zn::fx::kRingBytes;

using FxPull = PullPair;

// Stops at the end and at a malformed entry alike, so a damaged listing shows up as missing
// entries when compared.
std::vector<Listed> entries(const std::string& listing) {
    std::vector<Listed> out;
    uint64_t pos = 0;
    zn_fx_entry e{};
    const auto* p = reinterpret_cast<const uint8_t*>(listing.data());
    while (zn_fx_listing_next(p, listing.size(), &pos, &e) == 1) {
        out.push_back(Listed{e.kind, e.size, e.mtime_ms, e.name});
    }
    return out;
}

// What the offering side reported: on_fx_busy from the I/O thread, on_fx_sent from the engine.
struct Reports {
    // Guards both lists, since the two callbacks come from different threads.
    std::mutex lock;
    std::vector<int> busy;
    std::vector<std::vector<uint64_t>> sent;  // {offer, served, total}
};
// The callbacks ignore their context argument and find the test's reports through this pointer, so
// it must be set before they are installed.
Reports* g_reports = nullptr;
void record_busy(void*, int busy) {
    std::lock_guard<std::mutex> hold(g_reports->lock);
    g_reports->busy.push_back(busy);
}
void record_sent(void*, uint32_t offer, uint64_t served, uint64_t total) {
    std::lock_guard<std::mutex> hold(g_reports->lock);
    g_reports->sent.push_back({offer, served, total});
}

TEST_F(FxPull, FilesAndListingArriveWholeUnderLoss) {
    // One datagram in twenty is lost on average. The fixed seed keeps the choice of losses the
    // same from run to run.
    zn::set_drop_ratio(0.05, 0x9e3779b97f4a7c15);
    const std::string big = random_file("big.bin", 3'000'000, 1);
    const std::string small = random_file("small.bin", 5'000, 2);
    const uint32_t id = offer({"big.bin", "small.bin"});
    ASSERT_NE(0u, id);

    int err = 0;
    // Item 0 is the listing; the offered files follow from item 1 in the order they were given.
    const int listing_pull = zn_fx_pull(viewer, id, 0, 0);
    ASSERT_GT(listing_pull, 0);
    const std::string listing = read_all(viewer, listing_pull, &err);
    ASSERT_EQ(0, err);
    const std::vector<Listed> want = {{ZN_FX_FILE, 3'000'000, 1'600'000'000'123, "big.bin"},
                                      {ZN_FX_FILE, 5'000, 1'600'000'000'123, "small.bin"}};
    EXPECT_EQ(want, entries(listing));
    zn_fx_close(viewer, listing_pull);

    // Both pulls are open before either is read. The big file keeps arriving while the small one
    // is read, and its 3,000,000 bytes fit in the ring of 4 MiB, so it need not wait for a reader.
    const int a = zn_fx_pull(viewer, id, 1, 0);
    const int b = zn_fx_pull(viewer, id, 2, 0);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_EQ(small, read_all(viewer, b, &err));
    EXPECT_EQ(0, err);
    EXPECT_EQ(big, read_all(viewer, a, &err));
    EXPECT_EQ(0, err);

    const EngineStats hs = stats(host);
    const EngineStats vs = stats(viewer);
    // A lower bound, because chunks sent again after a loss are counted again.
    EXPECT_GE(hs.file_bytes_sent, big.size() + small.size());
    // Repeats that land above the contiguous end count as received too.
    EXPECT_GE(vs.file_bytes_received, big.size() + small.size() + listing.size());
    // The viewer's feedback (low delay, loss under 15 %) raised the host's rate from its start.
    EXPECT_GT(hs.file_rate_kbps, 4000.0);
}

TEST_F(FxPull, ServedProgressCountsEachByteOnceAndBusyComesInPairs) {
    Reports reports;
    g_reports = &reports;
    {
        // The endpoint's lock is taken before the file-transfer lock; code that holds both must
        // keep this order to avoid a deadlock.
        std::lock_guard<std::recursive_mutex> hold(host->lock);
        host->cfg.on_fx_sent = record_sent;
        std::lock_guard<std::mutex> fx_hold(host->fx->lock);
        host->fx->on_busy = record_busy;
    }
    zn::set_drop_ratio(0.05, 7);
    const std::string bytes = random_file("f", 400'000);
    const uint32_t id = offer({"f"});
    int err = 1;
    const int l = zn_fx_pull(viewer, id, 0, 0);
    read_all(viewer, l, &err);
    ASSERT_EQ(0, err);
    const int p = zn_fx_pull(viewer, id, 1, 0);
    EXPECT_EQ(bytes, read_all(viewer, p, &err));
    // Another 300 ms of virtual time, so that progress still on its way when the reader finished
    // gets reported.
    for (int i = 0; i < 300; ++i) step();
    // The I/O thread says it is idle once it finds its queue empty.
    const auto even = [&] {
        std::lock_guard<std::mutex> hold(reports.lock);
        // An even count means the last busy report has been followed by its idle one. Checking
        // earlier could catch the I/O thread between the two.
        return reports.busy.size() % 2 == 0;
    };
    while (!even()) std::this_thread::sleep_for(std::chrono::microseconds(100));
    std::lock_guard<std::mutex> hold(reports.lock);
    ASSERT_FALSE(reports.sent.empty());
    // Served and total both end at the file's 400,000 bytes. The listing was pulled too but is not
    // part of the count.
    EXPECT_EQ((std::vector<uint64_t>{id, bytes.size(), bytes.size()}), reports.sent.back());
    // Strictly rising: a chunk repeated after a loss must not be reported as new progress.
    for (size_t i = 1; i < reports.sent.size(); ++i) EXPECT_LT(reports.sent[i - 1][1], reports.sent[i][1]);
    ASSERT_FALSE(reports.busy.empty());
    for (size_t i = 0; i < reports.busy.size(); ++i) EXPECT_EQ(i % 2 == 0 ? 1 : 0, reports.busy[i]);
    g_reports = nullptr;
}

TEST_F(FxPull, ASecondListingPullWaitsForTheSameBuild) {
    random_file("a", 100);
    const uint32_t id = offer({"a"});
    const int first = zn_fx_pull(viewer, id, 0, 0);
    // No step lies between the two pulls, so the second is opened before the first has been read.
    // Both must then get the same bytes.
    const int second = zn_fx_pull(viewer, id, 0, 0);
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    int e1 = 0;
    int e2 = 0;
    const std::string l1 = read_all(viewer, first, &e1);
    const std::string l2 = read_all(viewer, second, &e2);
    EXPECT_EQ(0, e1);
    EXPECT_EQ(0, e2);
    EXPECT_EQ(l1, l2);
    EXPECT_EQ(1u, entries(l1).size());
}

TEST_F(FxPull, AnEmptyFileEndsAtTheFirstRead) {
    fxtest::make_file(path("empty"));
    const uint32_t id = offer({"empty"});
    const int p = zn_fx_pull(viewer, id, 1, 0);
    ASSERT_GT(p, 0);
    int err = 1;
    EXPECT_EQ("", read_all(viewer, p, &err));
    EXPECT_EQ(0, err);
    // The pull is still open, so its slot can be looked at: the end is known and lies at offset 0.
    EXPECT_EQ(0u, slot(viewer, p)->end);
}

// Injects the peer's pull request straight into the host's engine.
void request(zn_ep* ep, uint32_t offer, uint32_t item, uint64_t from, uint32_t length) {
    // The request is 4 + 4 + 8 + 4 = 20 bytes: offer at 0, item at 4, start at 8 and length at 16.
    uint8_t f[zn::fx::kPullRequestLen];
    zn::put_u32(f, offer);
    zn::put_u32(f + 4, item);
    zn::put_u64(f + 8, from);
    zn::put_u32(f + 16, length);
    std::lock_guard<std::recursive_mutex> hold(ep->lock);
    // Going round the viewer allows lengths and repeats that its own request logic might not
    // produce.
    zn::fx::fx_on_chunk(ep, zn::fx::kFramePullRequest, f, sizeof f, -1, ep->now());
}

TEST_F(FxPull, RequestLengthsAreServedWithinOneByteAndOneMebibyte) {
    random_file("f", 3'000'000);
    const uint32_t id = offer({"f"});
    struct Case {
        uint32_t length;
        uint64_t served;
    };
    // Lengths are clamped and not refused: 0 is served as 1 byte, and UINT32_MAX as 1,048,576.
    for (const Case c : {Case{0, 1}, Case{4096, 4096}, Case{1u << 20, 1u << 20}, Case{UINT32_MAX, 1u << 20}}) {
        SCOPED_TRACE(c.length);
        request(host, id, 1, 0, c.length);
        // Waits for the I/O thread without moving the network on, so the chunk data is still
        // queued when it is checked.
        settle(host);
        std::lock_guard<std::mutex> hold(host->fx->lock);
        ASSERT_EQ(1u, host->fx->chunks.size());
        EXPECT_EQ(c.served, host->fx->chunks.front().length);
        // The queue and its byte count are reset together. A count left at a mebibyte would keep
        // the I/O thread from reading for the next case.
        host->fx->chunks.clear();
        host->fx->queued_bytes = 0;
    }
}

TEST_F(FxPull, ARangeQueuedOrUnsentIsServedOnce) {
    random_file("f", 3'000'000);
    const uint32_t id = offer({"f"});
    // A mebibyte read ahead holds the I/O thread back: later requests stay queued.
    request(host, id, 1, 0, 1u << 20);
    settle(host);
    // This range ends at 2,065,536, so the later request for 2,010,000 to 2,011,000 lies within
    // it. The one for 100,000 to 165,536 lies within the first mebibyte, which has been read but
    // not sent.
    request(host, id, 1, 2'000'000, 65'536);
    request(host, id, 1, 2'000'000, 65'536);  // the same, still queued
    request(host, id, 1, 2'010'000, 1'000);   // inside the queued one
    request(host, id, 1, 100'000, 65'536);    // inside the unsent chunk data
    std::lock_guard<std::mutex> hold(host->fx->lock);
    // Four of the five requests are accounted for by one chunk record and one queued request; the
    // covered repeats add nothing to either queue.
    ASSERT_EQ(1u, host->fx->chunks.size());
    ASSERT_EQ(1u, host->fx->requests.size());
    EXPECT_EQ(2'000'000u, host->fx->requests.front().from);
}

TEST_F(FxPull, TwoPullsOfOneItemBothReadItWhole) {
    // The second pull is filled by the first one's chunks beyond what it asked for itself.
    const std::string bytes = random_file("f", 2'000'000, 3);
    const uint32_t id = offer({"f"});
    const int a = zn_fx_pull(viewer, id, 1, 0);
    ASSERT_GT(a, 0);
    // A head start of 20 ms, so that the second pull joins while the first is under way.
    for (int i = 0; i < 20; ++i) step();
    const int b = zn_fx_pull(viewer, id, 1, 0);
    ASSERT_GT(b, 0);
    int err = 0;
    EXPECT_EQ(bytes, read_all(viewer, a, &err));
    EXPECT_EQ(0, err);
    EXPECT_EQ(bytes, read_all(viewer, b, &err));
    EXPECT_EQ(0, err);
}

TEST_F(FxPull, RequestsStopAtFourMebibytesUnreadAndResumeOnReading) {
    // More than twice the ring, so it is the unread limit that stops the requests and not the end
    // of the file.
    random_file("f", 9'000'000);
    const uint32_t id = offer({"f"});
    const int p = zn_fx_pull(viewer, id, 1, 0);
    ASSERT_GT(p, 0);
    ASSERT_TRUE(net.run_until(
        [&] {
            // Both I/O threads are let finish before the lock is taken. Waiting while holding it
            // would block the thread being waited for.
            settle(host);
            settle(viewer);
            std::lock_guard<std::mutex> hold(viewer->fx->lock);
            return slot(viewer, p)->contig == kRingBytes;
        },
        60'000'000));
    for (int i = 0; i < 2000; ++i) step();  // two more seconds: nothing more is asked for
    {
        std::lock_guard<std::mutex> hold(viewer->fx->lock);
        const zn::fx::PullSlot* s = slot(viewer, p);
        // Requested up to the ring's size, received up to the same offset and nothing outstanding:
        // the pull is at rest and not stalled by a loss.
        EXPECT_EQ(kRingBytes, s->next);
        EXPECT_EQ(kRingBytes, s->contig);
        EXPECT_EQ(0u, s->n_reqs);
    }
    std::vector<char> buf(1 << 20);
    // Reading a mebibyte makes that much room in the ring, so the next request may go beyond the
    // old limit.
    ASSERT_EQ(1 << 20, zn_fx_read(viewer, p, buf.data(), buf.size(), 0));
    for (int i = 0; i < 50; ++i) step();
    std::lock_guard<std::mutex> hold(viewer->fx->lock);
    EXPECT_GT(slot(viewer, p)->next, kRingBytes);
}

TEST_F(FxPull, ASilentPeerTimesReadsOutAndAfterThirtySecondsFailsThemAtOnce) {
    capture_log();
    {
        std::lock_guard<std::mutex> hold(host->fx->lock);
        host->fx->trace = true;  // as ZENTRA_FX_TRACE=1 sets it
    }
    random_file("f", 1'000'000);
    const uint32_t id = offer({"f"});
    // Pings and small control packets still pass, so the session stays up; chunks do not.
    net.filter = [&](const sim::Datagram& d) { return !(d.from == host_addr && d.bytes.size() > 300); };
    const int p = zn_fx_pull(viewer, id, 1, 0);
    ASSERT_GT(p, 0);
    std::vector<char> buf(4096);
    for (int i = 0; i < 100; ++i) step();
    // A timeout of 0 returns at once, and -21 means no data yet. The pull is still alive at this
    // point.
    EXPECT_EQ(-21, zn_fx_read(viewer, p, buf.data(), buf.size(), 0));
    EXPECT_EQ(-21, zn_fx_read(viewer, p, buf.data(), buf.size(), 5));  // after waiting 5 ms
    // The steps are 10 ms of virtual time, and 31 s leave a margin over the 30 s after which the
    // pull fails.
    ASSERT_TRUE(net.run_until([&] { return pull_error(viewer, p) == zn::fx::kErrSilent; }, 31'000'000, 10'000));
    EXPECT_TRUE(is_up(viewer));
    const auto t0 = std::chrono::steady_clock::now();
    // The result is -21 as for a plain timeout, so the elapsed time tells the two apart: a failed
    // pull must not wait out the 60 s it was given. That wait is in real time, hence the steady
    // clock.
    EXPECT_EQ(-21, zn_fx_read(viewer, p, buf.data(), buf.size(), 60'000));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
    EXPECT_TRUE(logged("nothing came for 30 s: item 1 not taken"));
    EXPECT_TRUE(logged("fxperf rate 4000000 bit/s, tx "));  // no feedback came: the rate stays
}

TEST_F(FxPull, AClosedPullCancelsUnlessTheSameItemIsPulledAgainBeforeTheTick) {
    random_file("f", 1'000'000);
    const uint32_t id = offer({"f"});
    for (const bool again : {false, true}) {
        SCOPED_TRACE(again);
        const int p = zn_fx_pull(viewer, id, 1, 0);
        ASSERT_GT(p, 0);
        for (int i = 0; i < 20; ++i) step();
        zn_fx_close(viewer, p);
        int q = 0;
        if (again) q = zn_fx_pull(viewer, id, 1, 0);
        {
            std::lock_guard<std::recursive_mutex> hold(viewer->lock);
            // The tick is run directly, so the cancel frame can be counted while it still waits in
            // the control queue.
            zn::fx::fx_tick(viewer, viewer->now(), 10'000);
        }
        // A cancel names the item, so sending one after the new pull would stop that pull as well.
        // Pulling again before the tick therefore drops it.
        EXPECT_EQ(again ? 0 : 1, queued_frames(viewer, zn::fx::kFrameCancel));
        EXPECT_EQ(nullptr, slot(viewer, p));
        if (q > 0) zn_fx_close(viewer, q);
        // Lets the frames of this round leave the queue, so the next round counts its own.
        for (int i = 0; i < 20; ++i) step();
    }
}

TEST_F(FxPull, IdsWrapToOneAfterTheLargest) {
    random_file("f", 10);
    const uint32_t id = offer({"f"});
    {
        std::lock_guard<std::mutex> hold(viewer->fx->lock);
        // The next id is INT_MAX and the one after it wraps to 1. Zero and negative values are
        // skipped because callers take a positive result as success.
        viewer->fx->last_pull_id = INT_MAX - 1;
    }
    const int last = zn_fx_pull(viewer, id, 1, 0);
    EXPECT_EQ(INT_MAX, last);
    EXPECT_EQ(1, zn_fx_pull(viewer, id, 1, 0));
    EXPECT_EQ(2, zn_fx_pull(viewer, id, 1, 0));
}

void set_mtime(const std::string& p, int64_t ms) {
    // The access time is left alone. The milliseconds are split into seconds and nanoseconds:
    // 1,600,000,000,123 would give 1,600,000,000 s and 123,000,000 ns.
    const timespec ts[2] = {{0, UTIME_OMIT}, {ms / 1000, (ms % 1000) * 1'000'000}};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, p.c_str(), ts, 0));
}

TEST_F(FxPull, AFileChangedOrSwappedForALinkAfterTheListingIsNotGiven) {
    struct Case {
        const char* what;
        void (*change)(PullPair& t, const std::string& p);
        int want;
    };
    // A file that opens but no longer matches its listed size or time gives -3. One that is gone
    // or has become a link gives -4.
    const Case cases[] = {
        {"same size, new time", [](PullPair&, const std::string& p) { set_mtime(p, 1'600'000'999'000); }, -3},
        {"shorter", [](PullPair&, const std::string& p) { ASSERT_EQ(0, ::truncate(p.c_str(), 10)); }, -3},
        {"a link to a file of the same size and time",
         [](PullPair& t, const std::string& p) {
             const std::string other = p + ".other";
             // The target matches the listed size and time, so the link itself is the one thing
             // left to refuse.
             fxtest::make_file(other, std::string(5000, 'x'), 1'600'000'000'123);
             ASSERT_EQ(0, ::unlink(p.c_str()));
             fxtest::make_link(other, p);
             (void)t;
         },
         -4},
        {"gone", [](PullPair&, const std::string& p) { ASSERT_EQ(0, ::unlink(p.c_str())); }, -4},
    };
    // Every case for an ordinary offer, then for an agent's.
    const size_t count = std::size(cases);
    // With four cases, k from 0 to 3 makes ordinary offers and 4 to 7 agent offers; k = 5 is
    // "shorter" for an agent. The file name is taken from k, so no round meets a file changed by
    // an earlier one.
    for (size_t k = 0; k < 2 * count; ++k) {
        const Case& c = cases[k % count];
        const bool agent = k >= count;
        SCOPED_TRACE(std::string(c.what) + (agent ? ", agent offer" : ""));
        const std::string name = "f" + std::to_string(k);
        random_file(name, 5000);
        const uint32_t id = offer({name}, agent);
        int err = 1;
        const int l = zn_fx_pull(viewer, id, 0, 0);
        // The listing has to be complete before the file is changed, since it records the size and
        // time that the later pull is checked against.
        read_all(viewer, l, &err);
        ASSERT_EQ(0, err);
        c.change(*this, path(name));
        const int p = zn_fx_pull(viewer, id, 1, 0);
        EXPECT_EQ("", read_all(viewer, p, &err));
        EXPECT_EQ(c.want, err);
        zn_fx_close(viewer, l);
        zn_fx_close(viewer, p);
        zn_fx_withdraw(host, id);
    }
}

TEST_F(FxPull, AnAgentOfferIsReadThroughTheAgentOpener) {
    const std::string bytes = random_file("a.bin", 200'000);
    const uint32_t id = offer({"a.bin"}, true);
    ASSERT_NE(0u, id);
    // The file is pulled without reading the listing first, so item numbers work before the viewer
    // has seen any entries.
    const int p = zn_fx_pull(viewer, id, 1, 0);
    int err = 1;
    EXPECT_EQ(bytes, read_all(viewer, p, &err));
    EXPECT_EQ(0, err);
}

TEST_F(FxPull, SessionEndAndUnknownOffersReachTheReader) {
    random_file("f", 100'000);
    const uint32_t id = offer({"f"});
    int err = 0;
    // No offer has this id, which gives -1. The later pull asks for item 7 of an offer with one
    // file, which gives -2: the offer is known but the item is not.
    const int unknown = zn_fx_pull(viewer, id + 1, 1, 0);
    read_all(viewer, unknown, &err);
    EXPECT_EQ(-1, err);
    const int beyond = zn_fx_pull(viewer, id, 7, 0);
    read_all(viewer, beyond, &err);
    EXPECT_EQ(-2, err);

    const int p = zn_fx_pull(viewer, id, 1, 0);
    step();
    {
        std::lock_guard<std::recursive_mutex> hold(viewer->lock);
        // The session is closed while the pull is open. Its reader and new pulls both get -20 from
        // then on.
        zn::sess_close(viewer, 1, nullptr);
    }
    std::vector<char> buf(10);
    EXPECT_EQ(-20, zn_fx_read(viewer, p, buf.data(), buf.size(), 0));
    EXPECT_EQ(zn::fx::kErrSession, pull_error(viewer, p));
    EXPECT_EQ(-20, zn_fx_pull(viewer, id, 1, 0));
    zn_fx_close(viewer, p);
    EXPECT_EQ(-22, zn_fx_read(viewer, p, buf.data(), buf.size(), 0));  // freed at once
}

}  // namespace

namespace {

TEST_F(FxPull, NarrowingTheAllowMaskFailsOpenPullsAtOnceAndCancelsThem) {
    random_file("f", 500'000);
    const uint32_t id = offer({"f"});
    const int p = zn_fx_pull(viewer, id, 1, 0);
    ASSERT_GT(p, 0);
    for (int i = 0; i < 30; ++i) step();
    zn_fx_allow_mask(viewer, ZN_FX_ALLOW_PICTURES);  // an unknown offer counts as files too
    std::vector<char> buf(100);
    // The open pull fails on the next read, without handing out what has already arrived.
    EXPECT_EQ(-5, zn_fx_read(viewer, p, buf.data(), buf.size(), 0));
    EXPECT_EQ(zn::fx::kErrAllowed, pull_error(viewer, p));
    {
        // The cancel is queued by the tick and not by the mask change, so a tick has to run before
        // it can be counted.
        std::lock_guard<std::recursive_mutex> hold(viewer->lock);
        zn::fx::fx_tick(viewer, viewer->now(), 10'000);
    }
    EXPECT_EQ(1, queued_frames(viewer, zn::fx::kFrameCancel));
    // The mask also refuses new pulls, with the same code as for the open one.
    EXPECT_EQ(-5, zn_fx_pull(viewer, id, 1, 0));
}

}  // namespace
