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
    // True on the thread that runs (or last ran) run_main.
    bool on_main_thread() const override;
    const Clock& clock() const override;

    // Runs main-thread jobs on the calling thread until quit_main; jobs hopped after that wait
    // for the next run.
    void run_main();
    // Makes run_main return after its current job. Any thread.
    void quit_main();
    // Runs `job` on the main thread and returns once it ran: at once when called there. The main
    // loop must be running (or be run by another thread) when called elsewhere.
    void run_main_sync(Job job);

    class Loop;

  private:
    std::shared_ptr<Loop> main_;
};

}  // namespace platform
