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
    struct Wait {
        const void* value;
        std::chrono::nanoseconds waited;
        std::chrono::steady_clock::time_point taken;  // when the wait ended
    };
    std::vector<Wait> waited;
    static inline thread_local LockWaits* current = nullptr;

    static void wait(std::unique_lock<std::mutex>& hold, const void* value) {
        LockWaits* tally = current;
        if (tally == nullptr) {
            hold.lock();
            return;
        }
        const auto t0 = std::chrono::steady_clock::now();
        hold.lock();
        const auto t1 = std::chrono::steady_clock::now();
        tally->waited.push_back({value, t1 - t0, t1});
    }
};

// Where a lock was taken (the compilers' builtins: one of ours lacks std::source_location).
struct LockSite {
    const char* file = "";
    const char* function = "";
    unsigned line = 0;
};

// How long every thread held Locked values, by value and by the place that took the lock: a bench
// sets one for the whole process to find the long holders; without one a lock costs one relaxed
// load more and is not timed.
struct LockHolds {
    struct Hold {
        const void* value;
        LockSite at;
        std::chrono::nanoseconds held;
        std::chrono::steady_clock::time_point released;
    };
    std::mutex lock;
    std::vector<Hold> holds;
    static inline std::atomic<LockHolds*> current{nullptr};

    void add(const Hold& hold) {
        std::lock_guard keep(lock);
        holds.push_back(hold);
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
        ~Guard() {
            if (timed_ == nullptr) return;
            const auto released = std::chrono::steady_clock::now();
            hold_.unlock();
            timed_->add({value_, at_, released - taken_, released});
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

      private:
        friend class Locked;
        Guard(std::mutex& m, T& v, const LockSite& at)
            : hold_(m, std::try_to_lock), value_(&v) {
            if (!hold_.owns_lock()) LockWaits::wait(hold_, value_);
            timed_ = LockHolds::current.load(std::memory_order_relaxed);
            if (timed_ == nullptr) return;
            at_ = at;
            taken_ = std::chrono::steady_clock::now();
        }
        std::unique_lock<std::mutex> hold_;
        T* value_;
        LockHolds* timed_ = nullptr;
        LockSite at_;
        std::chrono::steady_clock::time_point taken_;
    };

    Guard lock(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE(),
               const char* function = __builtin_FUNCTION()) {
        return Guard(mutex_, value_, LockSite{file, function, line});
    }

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
