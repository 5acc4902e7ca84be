// The pacer's file budget: chunk frames go out only when every other queue is empty, as fast as
// the file-transfer rate refills the budget and never more than its cap allows at once.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

#include "datagram.h"
#include "fx_pull_pair.h"

namespace {

using FxPace = fxtest::PullPair;

// Chunk data bytes a drain at now + elapsed sends from a full chunk queue, with the budget and
// its clock starting empty at now.
uint64_t drained(zn_ep* host, uint64_t elapsed, bool video_waiting) {
    zn_fx* fx = host->fx;
    {
        std::lock_guard<std::mutex> hold(fx->lock);
        zn::fx::ChunkRec rec;
        rec.offer = 1;
        rec.item = 1;
        rec.length = 1'000'000;
        rec.data.reset(new uint8_t[rec.length]());
        fx->chunks.clear();
        fx->chunks.push_back(std::move(rec));
        fx->queued_bytes = 1'000'000;
        fx->bytes_sent = 0;
    }
    std::lock_guard<std::recursive_mutex> hold(host->lock);
    const uint64_t now = host->now();
    host->st.pace.file_budget_bytes = 0;
    host->st.pace.file_clock_us = now;
    if (video_waiting) {
        host->st.pace.bucket_bytes = -1e9;  // the video entry cannot leave
        host->st.pace.refill_us = now + elapsed;
        const uint8_t frame[8] = {};
        EXPECT_EQ(0, zn::queue_frame(host, zn::kQVideo, zn::kFrameVideo, frame, sizeof frame, false, 0));
    }
    zn::pace_and_drain(host, now + elapsed);
    std::lock_guard<std::mutex> fx_hold(fx->lock);
    return fx->bytes_sent;
}

TEST_F(FxPace, TheFileBudgetGrowsWithTheRateUpToItsCapAndYieldsToOtherQueues) {
    struct Case {
        const char* what;
        uint64_t elapsed_us;
        bool video_waiting;
        uint64_t frames;
    };
    // 4 Mbit/s refill 500 bytes a millisecond; a full frame costs 1,160 + 63 bytes.
    const Case cases[] = {
        {"10 ms: 5,000 bytes of budget", 10'000, false, 5},
        {"a second, capped at 12,000 bytes", 1'000'000, false, 10},
        {"nothing while video waits", 1'000'000, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.frames * zn::fx::kChunkData, drained(host, c.elapsed_us, c.video_waiting));
    }
}

}  // namespace
