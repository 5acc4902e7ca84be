#pragma once
// A notification that wakes every coroutine waiting on it at the moment it is signalled, for
// Boost.Asio. A wait tests its condition under the notification's lock after registering, so a
// change that signals between the test and the wait is never missed.
//
// Waits support per-operation cancellation (awaitable operators rely on it). As with every
// cancellable Asio operation, a waiting coroutine runs on a strand or a one-thread context;
// signal() may be called from any thread.
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace attempt {

class Notify {
public:
    using Ready = std::function<bool()>;

    // Completes once ready() holds. ready() runs with the notification's lock held: it must not
    // take a lock that anyone holds while calling signal().
    boost::asio::awaitable<void> until(Ready ready) {
        for (;;) {
            co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable),
                                                 void(boost::system::error_code)>(
                [this, &ready](auto handler) { arm(ready, std::move(handler)); }, boost::asio::use_awaitable);
            std::lock_guard lock(mu_);
            if (ready()) co_return;
        }
    }

    // Wakes every waiter registered now; each tests its condition again.
    void signal() {
        std::vector<Waiter> woken;
        {
            std::lock_guard lock(mu_);
            woken.swap(waiters_);
        }
        for (auto& w : woken) complete(std::move(w), {});
    }

    size_t waiting() const {
        std::lock_guard lock(mu_);
        return waiters_.size();
    }

private:
    using Handler = boost::asio::any_completion_handler<void(boost::system::error_code)>;
    struct Waiter {
        uint64_t id;
        Handler handler;
        boost::asio::any_io_executor ex;  // where the handler runs
    };

    template <class H>
    void arm(const Ready& ready, H handler) {
        auto slot = boost::asio::get_associated_cancellation_slot(handler);
        boost::asio::any_io_executor ex = boost::asio::get_associated_executor(handler);
        std::unique_lock lock(mu_);
        if (ready()) {
            lock.unlock();
            complete({0, Handler(std::move(handler)), std::move(ex)}, {});
            return;
        }
        const uint64_t id = ++next_id_;
        if (slot.is_connected()) slot.assign([this, id](boost::asio::cancellation_type) { cancel(id); });
        waiters_.push_back({id, Handler(std::move(handler)), std::move(ex)});
    }

    void cancel(uint64_t id) {
        std::optional<Waiter> w;
        {
            std::lock_guard lock(mu_);
            for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
                if (it->id != id) continue;
                w.emplace(std::move(*it));
                waiters_.erase(it);
                break;
            }
        }
        if (w) complete(std::move(*w), boost::asio::error::operation_aborted);
    }

    // Never inline: a handler runs on its own executor, after the slot's canceller is gone.
    static void complete(Waiter w, boost::system::error_code ec) {
        boost::asio::post(w.ex, [h = std::move(w.handler), ec]() mutable {
            boost::asio::get_associated_cancellation_slot(h).clear();
            std::move(h)(ec);
        });
    }

    mutable std::mutex mu_;
    std::vector<Waiter> waiters_;
    uint64_t next_id_ = 0;
};

}  // namespace attempt
