#pragma once
// A latest-value channel between a sender and any number of waiting receivers: publish replaces
// the value and wakes them, close tells them no further value comes. Receivers wait on `changed`
// with the manager's clock.
#include <mutex>
#include <optional>
#include <utility>

#include "view/notify.h"

namespace mcp::sessions {

template <class T>
class Latest {
  public:
    // Each published value has a number, so a receiver can tell a new one from the one it saw.
    struct Seen {
        std::optional<T> value;
        uint64_t version = 0;
        bool closed = false;
    };

    void publish(T value) {
        {
            std::lock_guard hold(mu_);
            if (seen_.closed) return;
            seen_.value = std::move(value);
            ++seen_.version;
        }
        changed.signal();
    }
    void close() {
        {
            std::lock_guard hold(mu_);
            seen_.closed = true;
        }
        changed.signal();
    }
    Seen get() const {
        std::lock_guard hold(mu_);
        return seen_;
    }

    attempt::Notify changed;

  private:
    mutable std::mutex mu_;
    Seen seen_;
};

}  // namespace mcp::sessions
