// The ordering lock held across waits: one holder at a time, waiters resumed when it goes,
// cancelled waits leave it usable, and no two holders overlap on a thread pool.
#include <gtest/gtest.h>

#include <chrono>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "engine/native/async_lock.h"
#include "support/eventually.h"

namespace {

namespace asio = boost::asio;

// Lets coroutines contend for one engine::AsyncLock, first on an io_context the test steps by hand
// and then on a three-thread pool. The value that lock() or try_lock() yields stands for
// ownership: the lock is given up when that value is destroyed or its optional is reset. The
// io_context tests share one path: poll until the coroutines are parked, change what they wait
// for, let them run on, then check with try_lock() that the lock is free.
TEST(AsyncLock, HeldAcrossAWaitThenHandedOn) {
    asio::io_context io;
    engine::AsyncLock lock;
    attempt::Notify gate;
    bool open = false;
    std::vector<std::string> steps;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            auto held = co_await lock.lock();
            steps.push_back("a in");
            co_await gate.until([&] { return open; });
            steps.push_back("a out");
        },
        asio::detached);
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            auto held = co_await lock.lock();
            steps.push_back("b in");
        },
        asio::detached);
    // poll() runs what is ready and returns without blocking. The first coroutine parks at the
    // gate with the lock held, and the second parks at lock().
    io.poll();
    EXPECT_EQ(steps, std::vector<std::string>{"a in"});
    EXPECT_FALSE(lock.try_lock().has_value());

    // Set before signal(), so the predicate already holds when the waiter is woken.
    open = true;
    gate.signal();
    io.run();
    EXPECT_EQ(steps, (std::vector<std::string>{"a in", "a out", "b in"}));
    EXPECT_TRUE(lock.try_lock().has_value());
}

TEST(AsyncLock, ACancelledWaitLeavesTheLockUsable) {
    using namespace asio::experimental::awaitable_operators;
    asio::io_context io;
    engine::AsyncLock lock;
    attempt::Notify stop;
    bool stopped = false;
    // The test itself holds the lock, so lock() in the coroutine cannot complete and only stop can
    // win the race.
    auto held = lock.try_lock();
    ASSERT_TRUE(held.has_value());
    bool got = false, gave_up = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            // The || operator cancels the operand that loses. The variant's index names the
            // winner: 0 for the lock, 1 for stop.
            auto race = co_await (lock.lock() || stop.until([&] { return stopped; }));
            got = race.index() == 0;
            gave_up = race.index() == 1;
        },
        asio::detached);
    io.poll();
    stopped = true;
    stop.signal();
    io.run();
    EXPECT_TRUE(gave_up);
    EXPECT_FALSE(got);
    // If the cancelled wait still had a place in the queue, this release could hand the lock to it
    // and the try_lock() below would fail.
    held.reset();
    EXPECT_TRUE(lock.try_lock().has_value());
}

TEST(AsyncLock, NoTwoHoldersOverlapOnAThreadPool) {
    asio::thread_pool pool(3);
    engine::AsyncLock lock;
    std::atomic<int> inside{0}, overlaps{0}, done{0};
    constexpr int kTasks = 8, kRounds = 50;
    for (int t = 0; t < kTasks; ++t) {
        // A strand per coroutine keeps its own steps in order while the eight coroutines can run
        // in parallel on the three threads.
        asio::co_spawn(
            asio::make_strand(pool),
            [&]() -> asio::awaitable<void> {
                for (int r = 0; r < kRounds; ++r) {
                    auto held = co_await lock.lock();
                    // fetch_add returns the value before the addition, so anything but 0 means
                    // another coroutine is between its add and its sub.
                    if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
                    // Suspends with the lock held, which gives the other strands a chance to enter
                    // if the lock let them.
                    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
                    inside.fetch_sub(1);
                }
                done.fetch_add(1);
            },
            asio::detached);
    }
    pool.join();
    EXPECT_EQ(done.load(), kTasks);
    EXPECT_EQ(overlaps.load(), 0);
}


TEST(AsyncLock, ServesInOrderOfArrivalSkippingCancelledWaiters) {
    using namespace asio::experimental::awaitable_operators;
    asio::io_context io;
    engine::AsyncLock lock;
    auto first = lock.try_lock();
    ASSERT_TRUE(first);
    std::vector<int> order;
    for (int i = 0; i < 5; ++i) {
        // i is captured by value because the coroutine outlives the loop pass that started it.
        asio::co_spawn(
            io,
            [&, i]() -> asio::awaitable<void> {
                if (i == 2) {
                    // Gives up before its turn.
                    asio::steady_timer t(io, std::chrono::milliseconds(1));
                    auto r = co_await (lock.lock() || t.async_wait(asio::use_awaitable));
                    if (r.index() == 0) order.push_back(i);
                    co_return;
                }
                auto held = co_await lock.lock();
                order.push_back(i);
            },
            asio::detached);
        io.poll();  // each arrives before the next
    }
    // The one that gives up does so when its timer fires, which a loaded machine may run late.
    test_support::eventually([&] { io.poll(); return lock.waiting() == 4u; });
    EXPECT_EQ(lock.waiting(), 4u);
    EXPECT_FALSE(lock.try_lock());  // not free while others wait
    first.reset();
    // An io_context that ran out of work is stopped, and poll() would then return without running
    // anything.
    io.restart();
    test_support::eventually([&] { io.poll(); return order.size() == 4u; });
    EXPECT_EQ(order, (std::vector<int>{0, 1, 3, 4}));
    EXPECT_EQ(lock.waiting(), 0u);
    EXPECT_TRUE(lock.try_lock());
}

}  // namespace
