#pragma once
// The executor on GLib's main loop: main-thread jobs run on a GLib main context (the default one,
// which GTK's loop runs), serial queues on threads of their own. Hopped jobs wait in one locked
// queue that a single idle source drains in posting order, so a hop never runs on the caller's
// stack and never makes the main thread wait for a lock held across a job.
#include <memory>
#include <string>

#include "platform/executor.h"
#include "platform/thread_executor.h"

struct _GMainContext;

namespace platform {

class GlibExecutor final : public Executor {
  public:
    // nullptr: the default main context. Made on the thread that runs the context's loop, which
    // is then the main thread.
    explicit GlibExecutor(_GMainContext* context = nullptr);
    // Jobs still waiting for the main thread are dropped; sources already attached to the context
    // find nothing to run.
    ~GlibExecutor() override;
    GlibExecutor(const GlibExecutor&) = delete;
    GlibExecutor& operator=(const GlibExecutor&) = delete;

    std::shared_ptr<SerialQueue> make_queue(std::string label) override;
    void post_main(Job job) override;
    void post_main_after(uint64_t delay_us, Job job) override;
    // Runs, on the main thread, the jobs hopped to it and not yet run: a loop that has ended
    // leaves them waiting, and whoever posted one may be waiting for it.
    void run_waiting();
    bool on_main_thread() const override;
    const Clock& clock() const override;

    struct Drain;  // the hopped jobs, shared with the context's sources

  private:
    std::shared_ptr<Drain> drain_;
    ThreadExecutor threads_;  // makes the serial queues
};

}  // namespace platform
