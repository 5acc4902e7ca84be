#pragma once
// An ordering lock that a coroutine may hold across its waits (a plain mutex may not be held over
// a co_await). Waiting supports per-operation cancellation; as with every cancellable Asio wait,
// the waiting coroutine runs on a strand or a one-thread context. Unlocking may happen anywhere.
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <optional>
#include <utility>

#include "view/notify.h"

namespace engine {

class AsyncLock {
  public:
    // Holds the lock until it goes (or is moved from and the moved-to one goes).
    class Guard {
      public:
        Guard(Guard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
        Guard& operator=(Guard&&) = delete;
        Guard(const Guard&) = delete;
        ~Guard() {
            if (lock_) lock_->unlock();
        }

      private:
        friend class AsyncLock;
        explicit Guard(AsyncLock& lock) : lock_(&lock) {}
        AsyncLock* lock_;
    };

    // Completes once this caller holds the lock.
    boost::asio::awaitable<Guard> lock() {
        for (;;) {
            co_await free_.until([this] { return !held_.load(); });
            bool expected = false;
            if (held_.compare_exchange_strong(expected, true)) co_return Guard(*this);
        }
    }

    // The lock at once when it is free; none when another holds it.
    std::optional<Guard> try_lock() {
        bool expected = false;
        if (!held_.compare_exchange_strong(expected, true)) return std::nullopt;
        return Guard(*this);
    }

  private:
    void unlock() {
        held_.store(false);
        free_.signal();
    }

    std::atomic<bool> held_{false};
    attempt::Notify free_;
};

}  // namespace engine
