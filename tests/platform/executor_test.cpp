/*
 * Exercises two executors: one driven by a hand-set clock, where posted jobs wait until the test
 * calls run_due or advance_us, and one with real threads. The headless tests share a fixture whose
 * clock feeds the executor, and whose jobs write their label and run time into one log, so a
 * single comparison checks both order and timing. The threaded tests have no such clock and use
 * promises to learn that a job on another thread has started or finished.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/headless/executor.h"
#include "platform/thread_executor.h"

namespace {

using platform::headless::HeadlessExecutor;

class HeadlessExecutorTest : public ::testing::Test {
  protected:
    // Declared before ex_, which is built from it, so the clock is constructed first and destroyed
    // last. It starts at 1,000,000 microseconds, so a job delayed by 5,000 logs "@1005000".
    base::ManualClock clock_{1'000'000};
    HeadlessExecutor ex_{clock_};
    std::vector<std::string> log_;
    // The clock is read when the returned job runs, not when note is called, so the stamp is the
    // run time.
    auto note(std::string what) {
        return [this, what] { log_.push_back(what + "@" + std::to_string(clock_.now_us())); };
    }
};

TEST_F(HeadlessExecutorTest, JobsRunInDueOrderOnlyWhenTheTestSays) {
    auto capture = ex_.make_queue("capture");
    auto sound = ex_.make_queue("sound");
    capture->post_after(5'000, note("capture late"));
    sound->post(note("sound"));
    capture->post(note("capture"));
    ex_.post_main(note("main"));
    sound->post_after(5'000, note("sound late"));
    EXPECT_TRUE(log_.empty());  // nothing runs on the poster's stack
    // The three undelayed jobs run in the order they were posted across queues, sound before
    // capture, although the capture queue was made first.
    EXPECT_EQ(3u, ex_.run_due());
    // The clock now reads 1,004,999, one microsecond before the late jobs are due, so the log must
    // not grow.
    ex_.advance_us(4'999);
    EXPECT_EQ(3u, log_.size());
    ex_.advance_us(1);
    const std::vector<std::string> want = {"sound@1000000", "capture@1000000", "main@1000000",
                                           "capture late@1005000", "sound late@1005000"};
    EXPECT_EQ(want, log_);
    const std::vector<std::string> queues = {"sound", "capture", "main", "capture", "sound"};
    EXPECT_EQ(queues, ex_.trace());
}

TEST_F(HeadlessExecutorTest, JobsPostedByJobsAndTheMainHop) {
    auto decode = ex_.make_queue("decode");
    decode->post([&] {
        EXPECT_EQ("decode", ex_.running_on());
        // A picture decoded on its queue is shown on the main thread.
        ex_.post_main([&] {
            EXPECT_EQ(HeadlessExecutor::kMain, ex_.running_on());
            note("shown")();
        });
        // Posted while the clock reads 1,000,000, so it falls due at 1,016,000. The 20,000 step
        // stops there to run it and then goes on to 1,020,000, which is why the stamp and the
        // final clock differ.
        decode->post_after(16'000, note("next frame"));
    });
    ex_.advance_us(20'000);
    const std::vector<std::string> want = {"shown@1000000", "next frame@1016000"};
    EXPECT_EQ(want, log_);
    EXPECT_EQ(1'020'000u, clock_.now_us());
    EXPECT_TRUE(ex_.running_on().empty());
}

TEST_F(HeadlessExecutorTest, JobsOfADroppedQueueNeverRun) {
    auto q = ex_.make_queue("agent");
    q->post(note("a"));
    q->post_after(1'000, note("b"));
    auto keep = ex_.make_queue("keep");
    keep->post(note("kept"));
    // Takes away both the job already due and the delayed one, while the other queue's job stays.
    q.reset();
    ex_.advance_us(2'000);
    EXPECT_EQ(std::vector<std::string>{"kept@1000000"}, log_);
    EXPECT_EQ(0u, ex_.pending());
}

// A job that drops its own queue finishes; later jobs of that queue are dropped.
TEST_F(HeadlessExecutorTest, AJobMayDropItsOwnQueue) {
    auto q = ex_.make_queue("field");
    // The job still uses its captures after the reset, so its closure has to outlive the queue
    // handle it drops.
    q->post([&] {
        q.reset();
        note("dropped itself")();
    });
    q->post(note("never"));
    ex_.run_due();
    EXPECT_EQ(std::vector<std::string>{"dropped itself@1000000"}, log_);
}

// A cleared trace holds only what ran after it, and clearing drops no job.
TEST_F(HeadlessExecutorTest, AClearedTraceStartsAfresh) {
    auto q = ex_.make_queue("input");
    q->post(note("a"));
    ex_.post_main_after(1'000, note("b"));
    ex_.run_due();
    ex_.clear_trace();
    EXPECT_TRUE(ex_.trace().empty());
    EXPECT_EQ(1u, ex_.pending());
    ex_.advance_us(1'000);
    EXPECT_EQ(std::vector<std::string>{HeadlessExecutor::kMain}, ex_.trace());
    const std::vector<std::string> want = {"a@1000000", "b@1001000"};
    EXPECT_EQ(want, log_);
}

// Main-thread timers fall due with the queues' jobs; a worker's synchronous hop waits until the
// test runs the main thread.
TEST_F(HeadlessExecutorTest, DelayedMainHopsAndTheSynchronousHopFromAWorker) {
    ex_.post_main_after(16'000, note("pad timer"));
    auto decode = ex_.make_queue("decode");
    decode->post_after(10'000, note("decode"));
    EXPECT_TRUE(ex_.on_main_thread());
    std::atomic<bool> done{false};
    std::thread worker([&] {
        EXPECT_FALSE(ex_.on_main_thread());
        // Blocks the worker until the main thread has run the hop, which makes it the third
        // pending job. The loop below waits for that count, because advancing earlier could stamp
        // the hop with a later time.
        platform::run_on_main(ex_, note("hop"));
        done = true;
    });
    while (ex_.pending() < 3) std::this_thread::yield();
    EXPECT_FALSE(done.load());
    ex_.advance_us(16'000);
    // Joining before the advance would hang, since the worker is waiting for a job that this
    // thread has to run.
    worker.join();
    EXPECT_TRUE(done.load());
    const std::vector<std::string> want = {"hop@1000000", "decode@1010000", "pad timer@1016000"};
    EXPECT_EQ(want, log_);
}

TEST(ThreadExecutor, QueuesRunInOrderOnTheirOwnThreadAndHopToMain) {
    platform::ThreadExecutor ex;
    auto q = ex.make_queue("sound");
    EXPECT_EQ("sound", q->label());
    std::vector<int> order;
    std::thread::id queue_thread, main_thread;
    std::promise<void> delayed_ran;
    for (int i = 0; i < 3; ++i) {
        q->post([&, i] {
            queue_thread = std::this_thread::get_id();
            order.push_back(i);
        });
    }
    // Posted last and a millisecond late, so once its promise is set the three earlier jobs have
    // written order and queue_thread, and this thread can read them.
    q->post_after(1'000, [&] {
        order.push_back(3);
        delayed_ran.set_value();
    });
    delayed_ran.get_future().wait();
    EXPECT_NE(std::this_thread::get_id(), queue_thread);
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), order);

    q->post([&] {
        ex.post_main([&] {
            main_thread = std::this_thread::get_id();
            // Called from a job on the main loop, so run_main below returns after the hop instead
            // of waiting for more work.
            ex.quit_main();
        });
    });
    ex.run_main();
    EXPECT_EQ(std::this_thread::get_id(), main_thread);
}

TEST(ThreadExecutor, DroppingAQueueDropsItsPendingJobs) {
    platform::ThreadExecutor ex;
    auto q = ex.make_queue("capture");
    std::promise<void> started;
    std::promise<void> go;
    auto go_future = go.get_future().share();
    bool late_ran = false;
    q->post([&, go_future] {
        started.set_value();
        go_future.wait();
    });
    q->post_after(60'000'000, [&] { late_ran = true; });
    started.get_future().wait();
    // Has to come before the reset: the running job is blocked on this promise, and the reset
    // waits for that job.
    go.set_value();
    q.reset();  // waits for the running job; the minute-away job is dropped
    EXPECT_FALSE(late_ran);

    // A job may drop the last reference to its own queue.
    auto self = ex.make_queue("self");
    platform::SerialQueue& queue = *self;
    std::promise<void> done;
    // The job signals after dropping the queue, so the wait below ends only if it carried on past
    // the reset.
    queue.post([&] {
        self.reset();
        done.set_value();
    });
    done.get_future().wait();
}

}  // namespace
