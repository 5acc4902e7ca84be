#pragma once
// The executor on real threads: one thread per serial queue, and a main loop that the program's
// main thread runs (until a toolkit's own loop takes that role).
#include <memory>
#include <string>
#include <thread>

#include "platform/executor.h"

namespace platform {

class ThreadExecutor final : public Executor {
  public:
    ThreadExecutor();
    ~ThreadExecutor() override;
    ThreadExecutor(const ThreadExecutor&) = delete;
    ThreadExecutor& operator=(const ThreadExecutor&) = delete;

    std::shared_ptr<SerialQueue> make_queue(std::string label) override;
    void post_main(Job job) override;
    void post_main_after(uint64_t delay_us, Job job) override;
    // The thread that made the executor is the main thread; it should be the one that calls
    // run_main.
    bool on_main_thread() const override;
    const Clock& clock() const override;

    // Runs main-thread jobs on the calling thread until quit_main; jobs hopped after that wait
    // for the next run.
    void run_main();
    // Makes run_main return after its current job. Any thread.
    void quit_main();

    class Loop;

  private:
    std::shared_ptr<Loop> main_;
    std::thread::id main_thread_ = std::this_thread::get_id();
};

}  // namespace platform
