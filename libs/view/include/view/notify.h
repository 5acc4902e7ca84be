#pragma once
// A notification that wakes every coroutine waiting on it at the moment it is signalled, for
// Boost.Asio. A wait tests its condition under the notification's lock after registering, so a
// change that signals between the test and the wait is never missed.
//
// Waits support per-operation cancellation (awaitable operators rely on it). As with every
// cancellable Asio operation, a waiting coroutine runs on a strand or a one-thread context;
// signal() may be called from any thread.
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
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
            // Deferred, so that the coroutine hands the operation its cancellation slot.
            auto init = [this, &ready](auto handler) { arm(ready, std::move(handler)); };
            auto op = boost::asio::async_initiate<const boost::asio::deferred_t&, void(boost::system::error_code)>(
                std::move(init), boost::asio::deferred);
            co_await std::move(op);
            std::lock_guard lock(mu_);
            if (ready()) co_return;
        }
    }

    // Wakes every waiter registered now; each tests its condition again.
    void signal() {
        std::vector<Entry> woken;
        {
            std::lock_guard lock(mu_);
            woken.swap(waiters_);
        }
        for (auto& e : woken) e.waiter->complete({});
    }

    size_t waiting() const {
        std::lock_guard lock(mu_);
        return waiters_.size();
    }

private:
    // A registered wait, holding its handler's concrete type (no type-erased handler: each is
    // moved exactly once, into its completion).
    struct Waiter {
        virtual ~Waiter() = default;
        // Runs the handler on its own executor, never inline, after clearing its canceller.
        virtual void complete(boost::system::error_code ec) = 0;
    };

    template <class H>
    struct WaiterOf final : Waiter {
        explicit WaiterOf(H h) : handler(std::move(h)) {}
        void complete(boost::system::error_code ec) override {
            auto ex = boost::asio::get_associated_executor(handler);
            boost::asio::post(ex, [h = std::move(handler), ec]() mutable {
                boost::asio::get_associated_cancellation_slot(h).clear();
                std::move(h)(ec);
            });
        }
        H handler;
    };

    struct Entry {
        uint64_t id;
        std::unique_ptr<Waiter> waiter;
    };

    template <class H>
    void arm(const Ready& ready, H handler) {
        auto slot = boost::asio::get_associated_cancellation_slot(handler);
        auto waiter = std::make_unique<WaiterOf<H>>(std::move(handler));
        std::unique_lock lock(mu_);
        if (ready()) {
            lock.unlock();
            waiter->complete({});
            return;
        }
        const uint64_t id = ++next_id_;
        if (slot.is_connected()) slot.assign([this, id](boost::asio::cancellation_type) { cancel(id); });
        waiters_.push_back({id, std::move(waiter)});
    }

    void cancel(uint64_t id) {
        std::unique_ptr<Waiter> w;
        {
            std::lock_guard lock(mu_);
            for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
                if (it->id != id) continue;
                w = std::move(it->waiter);
                waiters_.erase(it);
                break;
            }
        }
        if (w) w->complete(boost::asio::error::operation_aborted);
    }

    mutable std::mutex mu_;
    std::vector<Entry> waiters_;
    uint64_t next_id_ = 0;
};

}  // namespace attempt
