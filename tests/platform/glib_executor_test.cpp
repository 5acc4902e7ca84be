// The GLib executor: hopped jobs run on the context's thread in posting order and never on the
// poster's stack; delayed jobs wait their time; the synchronous hop works from any thread.
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/glib_executor.h"

namespace {

using namespace std::chrono_literals;

// Iterates the default context until pred holds; false after the deadline.
template <typename Pred>
bool pump_until(Pred pred, std::chrono::milliseconds limit = 5s) {
    // The predicate is tested before the clock and before any iteration, so a condition that
    // already holds returns true without turning the loop.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        // FALSE makes the iteration non-blocking; a blocking one could sleep past the deadline
        // when no source is ready.
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::yield();
    }
    return true;
}

TEST(GlibExecutor, HopsRunInPostingOrderOnTheMainThreadNeverInline) {
    platform::GlibExecutor ex;
    EXPECT_TRUE(ex.on_main_thread());
    std::vector<int> seen;
    ex.post_main([&] {
        seen.push_back(1);
        // Posted while the first job runs, when the job pushing 2 is already in line, so 3 comes
        // last.
        ex.post_main([&] { seen.push_back(3); });  // after what was posted before it
    });
    ex.post_main([&] { seen.push_back(2); });
    EXPECT_TRUE(seen.empty());
    std::atomic<int> from_worker{0};
    std::thread worker([&] {
        EXPECT_FALSE(ex.on_main_thread());
        for (int i = 0; i < 100; ++i)
            ex.post_main([&, i] {
                // Job i expects to find exactly i, which holds only if the i jobs before it have
                // run, so one job out of order fails here.
                EXPECT_EQ(i, from_worker.load());
                from_worker = i + 1;
            });
    });
    // Joining before the loop turns works because post_main does not wait for its job; the hundred
    // jobs run in the pump below.
    worker.join();
    ASSERT_TRUE(pump_until([&] { return seen.size() == 3 && from_worker == 100; }));
    EXPECT_EQ((std::vector<int>{1, 2, 3}), seen);
}

TEST(GlibExecutor, DelayedHopsWaitTheirTimeAndQueuesRunOffTheMainThread) {
    platform::GlibExecutor ex;
    const uint64_t start = ex.clock().now_us();
    uint64_t fired = 0;
    // Zero stands for not fired yet, and the pump waits for it to change.
    ex.post_main_after(30'000, [&] { fired = ex.clock().now_us(); });
    std::atomic<bool> ran{false};
    auto q = ex.make_queue("app.halvane.desktop.decode");
    q->post([&] {
        EXPECT_FALSE(ex.on_main_thread());
        ran = true;
    });
    ASSERT_TRUE(pump_until([&] { return fired != 0 && ran; }));
    // Only a lower bound is checked, since a busy machine may run the timer late but it must not
    // run early.
    EXPECT_GE(fired - start, 30'000u);
}

TEST(GlibExecutor, RunOnMainWaitsForTheMainThreadFromAWorkerAndRunsDirectlyOnIt) {
    platform::GlibExecutor ex;
    bool direct = false;
    // Nothing iterates the context here, so a hop that was queued instead of called directly would
    // wait forever.
    platform::run_on_main(ex, [&] { direct = true; });
    EXPECT_TRUE(direct);
    std::atomic<bool> done{false};
    std::thread::id ran_on;
    std::thread worker([&] {
        platform::run_on_main(ex, [&] { ran_on = std::this_thread::get_id(); });
        done = true;
    });
    // Pumps before joining: the worker is blocked in run_on_main until this thread iterates the
    // context, so the reverse order would hang.
    ASSERT_TRUE(pump_until([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(std::this_thread::get_id(), ran_on);
}

TEST(GlibExecutor, JobsStillWaitingWhenTheExecutorGoesNeverRun) {
    // Lives outside the executor's scope, so a job that outlived the executor would still write to
    // a valid variable and be caught.
    bool ran = false;
    {
        platform::GlibExecutor ex;
        ex.post_main([&] { ran = true; });
        ex.post_main_after(1'000, [&] { ran = true; });
    }
    // Twenty milliseconds is well past the one millisecond delay, so a leftover timer would have
    // fired by then.
    const auto end = std::chrono::steady_clock::now() + 20ms;
    while (std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE);
    EXPECT_FALSE(ran);
}

}  // namespace
