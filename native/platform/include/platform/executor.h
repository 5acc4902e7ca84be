#pragma once
// Where work runs: serial queues (one job at a time, in order) for capture, sound, decoding and
// the like, and the hop to the main thread, which owns windows, the view and the clipboard.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/clock.h"

namespace platform {

using Job = std::function<void()>;

class SerialQueue {
  public:
    virtual ~SerialQueue() = default;
    // Runs `job` after the jobs posted before it, never two of this queue's jobs at once and
    // never on the caller's stack. Any thread may post.
    virtual void post(Job job) = 0;
    // The same, no earlier than `delay_us` after now on the executor's clock. Jobs run in the
    // order they fall due; jobs due at the same time in posting order.
    virtual void post_after(uint64_t delay_us, Job job) = 0;
    // Returns once every job posted before and due by now has run. Never from one of this
    // queue's own jobs.
    virtual void drain() = 0;
    virtual const std::string& label() const = 0;
};

class Executor {
  public:
    virtual ~Executor() = default;
    // A new queue. When the last reference goes, a running job completes and jobs still
    // pending are dropped; a job may drop its own queue.
    virtual std::shared_ptr<SerialQueue> make_queue(std::string label) = 0;
    // The main-thread hop: runs `job` on the main thread after the jobs hopped there before,
    // never on the caller's stack.
    virtual void post_main(Job job) = 0;
    // The same, no earlier than `delay_us` after now (main-thread timers).
    virtual void post_main_after(uint64_t delay_us, Job job) = 0;
    // True on the thread that runs main-thread jobs.
    virtual bool on_main_thread() const = 0;
    virtual const Clock& clock() const = 0;
};

// Runs `job` on the main thread and returns once it ran: directly when called there, else by a
// hop that this thread waits for (the main thread must be running its jobs).
void run_on_main(Executor& executor, const Job& job);

}  // namespace platform
