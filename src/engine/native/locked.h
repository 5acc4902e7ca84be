#pragma once
// Small holders for state shared between threads: a value reachable only under its own mutex,
// and a value that is set once and then read without a lock.
#include <atomic>
#include <chrono>
#include <mutex>
#include <utility>
#include <vector>

namespace engine {

// How long a thread waited for Locked values held by other threads, by value: a bench sets one on
// its own thread to split a call's time; without one a wait is not timed.
struct LockWaits {
    std::vector<std::pair<const void*, std::chrono::nanoseconds>> waited;
    static inline thread_local LockWaits* current = nullptr;

    static void wait(std::unique_lock<std::mutex>& hold, const void* value) {
        LockWaits* tally = current;
        if (tally == nullptr) {
            hold.lock();
            return;
        }
        const auto t0 = std::chrono::steady_clock::now();
        hold.lock();
        tally->waited.emplace_back(value, std::chrono::steady_clock::now() - t0);
    }
};

template <class T>
class Locked {
  public:
    template <class... Args>
    explicit Locked(Args&&... args) : value_(std::forward<Args>(args)...) {}

    // The value, with the mutex held until the guard goes.
    class Guard {
      public:
        T& operator*() const { return *value_; }
        T* operator->() const { return value_; }

      private:
        friend class Locked;
        Guard(std::mutex& m, T& v) : hold_(m, std::try_to_lock), value_(&v) {
            if (!hold_.owns_lock()) LockWaits::wait(hold_, value_);
        }
        std::unique_lock<std::mutex> hold_;
        T* value_;
    };

    Guard lock() { return Guard(mutex_, value_); }

  private:
    std::mutex mutex_;
    T value_;
};

template <class T>
class SetOnce {
  public:
    // False (and the value unchanged) when it was set before.
    bool set(T value) {
        bool done = false;
        std::call_once(once_, [&] {
            value_ = std::move(value);
            ready_.store(true, std::memory_order_release);
            done = true;
        });
        return done;
    }
    // Null until set.
    const T* get() const { return ready_.load(std::memory_order_acquire) ? &value_ : nullptr; }

  private:
    std::once_flag once_;
    std::atomic<bool> ready_{false};
    T value_{};
};

}  // namespace engine
