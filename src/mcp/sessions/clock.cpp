// The system clock and the manual one, and the deadline wait both share.
#include "mcp/sessions/clock.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace mcp::sessions {
namespace {

namespace asio = boost::asio;

// Supplies the time and the sleeps behind the manager's timeouts. Clock::wait() races a
// notification against the virtual sleep(), so the same deadline logic runs on real timers and on
// the manual clock, where advance() moves the time and wakes the sleepers.
class SystemClock final : public Clock {
  public:
    Instant now() const override { return std::chrono::steady_clock::now(); }
    asio::awaitable<void> sleep(Duration d) override {
        asio::steady_timer timer(co_await asio::this_coro::executor, d);
        // A cancelled timer reports through `ec` instead of throwing, which is how a sleep ends
        // when the notification wins the race.
        boost::system::error_code ec;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
};

}  // namespace

asio::awaitable<bool> Clock::wait(attempt::Notify& notify, attempt::Notify::Ready ready,
                                  Instant deadline) {
    using namespace asio::experimental::awaitable_operators;
    const Instant start = now();
    // With no time left nothing is awaited, and the condition alone decides.
    if (deadline <= start) co_return ready();
    // The operator cancels the slower side; index 0 is the notification, index 1 the sleep.
    auto outcome = co_await (notify.until(ready) || sleep(deadline - start));
    co_return outcome.index() == 0;
}

std::shared_ptr<Clock> system_clock() {
    static const auto clock = std::make_shared<SystemClock>();
    return clock;
}

asio::awaitable<void> ManualClock::sleep(Duration d) {
    // The target is fixed at the start: a sleep of 5 s ends after advances of 2 s and 3 s, not
    // after the first.
    const Duration::rep until = ticks_.load() + d.count();
    co_await moved_.until([this, until] { return ticks_.load() >= until; });
}

void ManualClock::advance(Duration d) {
    // The time moves before the signal, so woken sleepers test against the new value.
    ticks_.fetch_add(d.count());
    moved_.signal();
}

}  // namespace mcp::sessions
