#pragma once
// An ordering lock that a coroutine may hold across its waits (a plain mutex may not be held over
// a co_await). Waiters are served in order of arrival: each takes a ticket and the lock passes to
// the next ticket, so no waiter can be overtaken for ever. Waiting supports per-operation
// cancellation; a cancelled ticket is skipped. As with every cancellable Asio wait, the waiting
// coroutine runs on a strand or a one-thread context. Unlocking may happen anywhere.
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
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

    // Completes once this caller holds the lock; throws operation_aborted when cancelled.
    boost::asio::awaitable<Guard> lock() {
        uint64_t ticket = 0;
        {
            std::lock_guard hold(mu_);
            ticket = next_++;
        }
        try {
            co_await turn_.until([this, ticket] { return serving_.load() == ticket; });
        } catch (...) {
            abandon(ticket);
            throw;
        }
        co_return Guard(*this);
    }

    // The lock at once when it is free; none when another holds it or waits for it.
    std::optional<Guard> try_lock() {
        std::lock_guard hold(mu_);
        if (serving_.load() != next_) return std::nullopt;
        ++next_;
        return Guard(*this);
    }

    // How many wait for the lock now.
    size_t waiting() const {
        std::lock_guard hold(mu_);
        const uint64_t queued = next_ - serving_.load();
        return queued == 0 ? 0 : static_cast<size_t>(queued - 1 - abandoned_.size());
    }

  private:
    void unlock() {
        {
            std::lock_guard hold(mu_);
            advance();
        }
        turn_.signal();
    }

    // A cancelled waiter: its turn is skipped, or passed on when it had just come.
    void abandon(uint64_t ticket) {
        {
            std::lock_guard hold(mu_);
            if (serving_.load() == ticket)
                advance();
            else
                abandoned_.insert(ticket);
        }
        turn_.signal();
    }

    // With mu_ held: the turn goes to the next ticket whose waiter still waits.
    void advance() {
        uint64_t s = serving_.load() + 1;
        while (s < next_ && abandoned_.erase(s) != 0) ++s;
        serving_.store(s);
    }

    mutable std::mutex mu_;
    uint64_t next_ = 0;                 // the next ticket handed out
    std::atomic<uint64_t> serving_{0};  // the ticket that holds (or may take) the lock
    std::set<uint64_t> abandoned_;      // cancelled tickets not yet reached
    attempt::Notify turn_;
};

// A value reachable only while its lock is held.
template <class T>
class AsyncLocked {
  public:
    class Guard {
      public:
        T& operator*() const { return *value_; }
        T* operator->() const { return value_; }

      private:
        friend class AsyncLocked;
        Guard(AsyncLock::Guard hold, T& v) : hold_(std::move(hold)), value_(&v) {}
        AsyncLock::Guard hold_;
        T* value_;
    };

    boost::asio::awaitable<Guard> lock() { co_return Guard(co_await lock_.lock(), value_); }
    std::optional<Guard> try_lock() {
        auto held = lock_.try_lock();
        if (!held) return std::nullopt;
        return Guard(std::move(*held), value_);
    }
    size_t waiting() const { return lock_.waiting(); }

  private:
    AsyncLock lock_;
    T value_{};
};

}  // namespace engine
