#pragma once
// The pool for blocking steps (keychain, file writes, native calls under the host lock, waits on
// the engine). A step never queues behind another: when no worker is idle a new one starts, so a
// stalled call costs a thread rather than delaying every later call. Idle workers stay for the
// next step; the pool is as large as the most steps that ever ran at once.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/hop.h"

namespace app::dispatch {

class BlockingPool {
  public:
    BlockingPool() = default;
    // Waits for the steps that run or wait; takes no new ones meanwhile.
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    // Runs the step on an idle worker, or on a new one when none is idle. Any thread. After the
    // pool began to close the step is dropped.
    void submit(std::function<void()> step);
    // Workers started so far.
    size_t threads() const;

  private:
    void work();

    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> steps_;
    std::vector<std::thread> workers_;
    size_t idle_ = 0;
    bool closing_ = false;
};

// Runs `step` on the pool and resumes the awaiting coroutine on its own executor with the step's
// value; an exception the step throws is thrown at the co_await. After the pool began to close the
// step is dropped and the coroutine never resumes.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_blocking(BlockingPool& pool, F step) {
    auto value = co_await app::hop<F>(
        [&pool](std::function<void()> job) {
            pool.submit(std::move(job));
            return true;
        },
        std::move(step));
    co_return std::move(*value);
}

}  // namespace app::dispatch
