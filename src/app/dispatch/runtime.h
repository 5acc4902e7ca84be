#pragma once
// The async task runtime of the commands: one thread pool for the tasks, and the growing pool
// for the blocking steps they await.
#include <cstddef>

#include <boost/asio/thread_pool.hpp>

#include "app/dispatch/blocking_pool.h"

namespace app::dispatch {

class Runtime {
  public:
    // `threads` task threads (at least one).
    explicit Runtime(size_t threads);
    // Stops taking tasks and waits for the running ones and their blocking steps.
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    boost::asio::thread_pool::executor_type executor() { return tasks_.get_executor(); }
    BlockingPool& blocking() { return blocking_; }
    // Waits until no task and no awaited blocking step is left; no task runs afterwards.
    void join();

  private:
    // Declared first so that it goes last: tasks still resume on the task pool from it.
    BlockingPool blocking_;
    boost::asio::thread_pool tasks_;
};

}  // namespace app::dispatch
