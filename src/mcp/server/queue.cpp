/*
 * Passes lines from many senders to one receiving coroutine through shared state guarded by a
 * mutex. A line goes straight to a waiting receiver if there is one, and into the deque otherwise.
 * The last sender to leave wakes a waiting receiver with nothing, which marks the end. Waiters are
 * taken out under the lock but completed after it is released.
 */
#include "mcp/server/queue.h"

#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace mcp::server {

namespace asio = boost::asio;
using Next = std::optional<std::string>;
// The receiver's pending wait: resumes it on its own executor, never inline.
using Waiter = std::function<void(Next)>;

namespace detail {

// A waiter is stored only while no lines are queued and a sender remains, so handing a line
// directly to it cannot overtake an earlier one.
struct LineQueue {
    std::mutex mu;
    std::deque<std::string> lines;
    std::size_t senders = 0;
    bool closed = false;  // the receiver has gone
    Waiter waiter;        // the receiver's pending wait, if any
};

}  // namespace detail

namespace {

template <class Handler>
Waiter waiter_of(Handler handler) {
    // Shared, so that the move-only handler fits a copyable function.
    auto h = std::make_shared<Handler>(std::move(handler));
    // Read before the handler is wrapped in the closure, so the coroutine resumes on its own
    // executor whichever thread sends.
    const asio::any_io_executor ex = asio::get_associated_executor(*h);
    return [ex, h](Next next) {
        asio::post(ex, [h, n = std::move(next)]() mutable { std::move (*h)(std::move(n)); });
    };
}

void complete(Waiter waiter, Next next) {
    waiter(std::move(next));
}

}  // namespace

Sender::Sender(const Sender& other) : q_(other.q_) {
    if (!q_) return;
    std::lock_guard lock(q_->mu);
    ++q_->senders;
}

// The parameter already carries its own count, so self-assignment cannot bring the count to zero
// in reset. Moving its pointer in transfers that count without another increment.
Sender& Sender::operator=(Sender other) noexcept {
    reset();
    q_ = std::move(other.q_);
    return *this;
}

void Sender::send(std::string line) const {
    if (!q_) return;
    Waiter woken;
    {
        std::lock_guard lock(q_->mu);
        if (q_->closed) return;
        if (!q_->waiter) {
            q_->lines.push_back(std::move(line));
            return;
        }
        woken = std::exchange(q_->waiter, nullptr);
    }
    complete(std::move(woken), std::move(line));
}

void Sender::reset() {
    if (!q_) return;
    Waiter woken;
    {
        std::lock_guard lock(q_->mu);
        // The count drops under the same lock that next() checks it with, so the receiver either
        // sees zero or has its waiter found here.
        if (--q_->senders == 0 && q_->waiter) woken = std::exchange(q_->waiter, nullptr);
    }
    q_.reset();
    if (woken) complete(std::move(woken), std::nullopt);
}

Receiver::~Receiver() {
    if (!q_) return;
    std::lock_guard lock(q_->mu);
    q_->closed = true;
    q_->lines.clear();
}

asio::awaitable<Next> Receiver::next() {
    auto q = q_;
    auto init = [q](auto handler) {
        std::unique_lock lock(q->mu);
        // Lines come before the end: with two queued and no senders left, two calls return lines
        // and the third returns nothing.
        if (!q->lines.empty() || q->senders == 0) {
            Next next;
            if (!q->lines.empty()) {
                next = std::move(q->lines.front());
                q->lines.pop_front();
            }
            lock.unlock();
            complete(waiter_of(std::move(handler)), std::move(next));
            return;
        }
        q->waiter = waiter_of(std::move(handler));
    };
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(Next)>(
        std::move(init), asio::use_awaitable);
}

std::pair<Sender, Receiver> make_queue() {
    auto q = std::make_shared<detail::LineQueue>();
    // The private constructor does not count itself, so the first sender is counted here.
    q->senders = 1;
    return {Sender(q), Receiver(q)};
}

}  // namespace mcp::server
