#pragma once
// A deterministic executor on virtual time: every queue and the main thread run on the test's
// own thread, and only when the test says so. Jobs run in the order they fall due (posting order
// among equals), so a trace of which queue ran what is the same on every run.
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "platform/executor.h"

namespace platform::headless {

class HeadlessExecutor final : public Executor {
  public:
    static constexpr const char* kMain = "main";

    explicit HeadlessExecutor(base::ManualClock& clock);
    ~HeadlessExecutor() override;
    HeadlessExecutor(const HeadlessExecutor&) = delete;
    HeadlessExecutor& operator=(const HeadlessExecutor&) = delete;

    // The executor must outlive its queues. A queue's drain runs every job due now on the test's
    // thread; on another thread it waits until the test has run them.
    std::shared_ptr<SerialQueue> make_queue(std::string label) override;
    void post_main(Job job) override;
    void post_main_after(uint64_t delay_us, Job job) override;
    // The thread that made the executor, which runs every job.
    bool on_main_thread() const override;
    const Clock& clock() const override { return clock_; }

    // Runs every job due now, including those that running jobs make due now. Returns how many
    // ran.
    size_t run_due();
    // The same for one queue's jobs only (what a drain of that queue runs).
    size_t run_due_of(const void* queue);
    // Moves the clock forward by `us`, stopping at each due time on the way to run its jobs.
    void advance_us(uint64_t us);
    // The label of the queue whose job is running ("main" on the main thread), else empty.
    const std::string& running_on() const { return running_; }
    // Labels of the queues, in the order their jobs ran.
    const std::vector<std::string>& trace() const { return trace_; }
    // Forgets the trace so far, so that a process running jobs without end stays bounded.
    void clear_trace() { trace_.clear(); }
    size_t pending() const;

    struct State;  // shared with the queues this executor made

  private:
    size_t run_matching(const void* queue, bool all);

    base::ManualClock& clock_;
    std::shared_ptr<State> state_;
    std::thread::id main_thread_ = std::this_thread::get_id();
    std::string running_;
    std::vector<std::string> trace_;
};

}  // namespace platform::headless
