#pragma once
// The agent manager's one clock: the time now, an awaitable sleep and a wait on a notification with
// a deadline. The application uses the steady clock and Asio timers; tests move a manual clock.
#include <chrono>
#include <cstdint>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "mcp/sessions/instant.h"
#include "view/notify.h"

namespace mcp::sessions {


class Clock {
  public:
    virtual ~Clock() = default;
    virtual Instant now() const = 0;
    // Cancellable (awaitable operators rely on it). Runs on a strand or a one-thread context.
    virtual boost::asio::awaitable<void> sleep(Duration d) = 0;
    // True once ready() holds after a signal of `notify`, false when the deadline came first.
    boost::asio::awaitable<bool> wait(attempt::Notify& notify, attempt::Notify::Ready ready,
                                      Instant deadline);
};

// The steady clock; sleeps on a timer of the awaiting coroutine's executor.
std::shared_ptr<Clock> system_clock();

// Virtual time for tests: stands still until advance(), which wakes the sleepers whose time came.
class ManualClock final : public Clock {
  public:
    Instant now() const override { return Instant(Duration(ticks_.load())); }
    boost::asio::awaitable<void> sleep(Duration d) override;
    void advance(Duration d);
    // How many coroutines sleep now.
    size_t sleepers() const { return moved_.waiting(); }

  private:
    std::atomic<Duration::rep> ticks_{Duration(std::chrono::hours(1)).count()};
    attempt::Notify moved_;
};

}  // namespace mcp::sessions
