#pragma once
// Small holders for state shared between threads: a value reachable only under its own mutex,
// and a value that is set once and then read without a lock.
#include <atomic>
#include <mutex>
#include <utility>

namespace engine {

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
        Guard(std::mutex& m, T& v) : hold_(m), value_(&v) {}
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
