/*
 * Checks the life of an attempt id in the registry: begun, cancelled, tied to a native session,
 * settled, and forgotten 1200 seconds later. The registry tests move a manual clock to either side
 * of that limit and read each outcome through failure(), where an empty string means success. The
 * asynchronous tests start coroutines on an io_context that the test thread drives itself, with
 * poll() while a wait must stay pending and run() once everything should finish. How long the
 * returned run object lives matters throughout, because destroying it ends the run.
 */
#include "view/attempt.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace {

namespace asio = boost::asio;
using attempt::Failure;
using attempt::Result;

constexpr char kId[] = "0123abcd-89ab-cdef-0123-456789ABCDEF";

// The number is padded to the twelve digits of the last group, so id_of(3) ends in 000000000003.
// The text is 36 characters plus the terminator, which fits the buffer.
std::string id_of(int n) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "00000000-0000-0000-0000-%012d", n);
    return buf;
}

// Works on a result of either kind: the failure's code, or an empty string when it holds a value.
std::string failure(const auto& r) {
    const auto* f = std::get_if<Failure>(&r);
    return f ? f->code : std::string();
}

struct Fixture : ::testing::Test {
    base::ManualClock clock;
    // Built from clock, so it must stay declared after it.
    attempt::Registry reg{clock};

    // The manual clock counts microseconds.
    void advance_s(uint64_t s) { clock.advance_us(s * 1'000'000); }
};

using Registry = Fixture;

TEST_F(Registry, IdShape) {
    EXPECT_TRUE(attempt::id_shape_ok(kId));
    EXPECT_TRUE(attempt::id_shape_ok("abcdef01-2345-6789-abcd-ef0123456789"));
    EXPECT_TRUE(attempt::id_shape_ok("ABCDEF01-2345-6789-ABCD-EF0123456789"));
    const char* bad[] = {
        "0123abc-d89ab-cdef-0123-456789abcdef",   // dash at 7
        "0123abcd-89ab-cdef-0123-456789abcdeg",   // a letter beyond f
        "0123abcd-89ab-cdef-0123-456789abcde",    // 35
        "0123abcd-89ab-cdef-0123-456789abcdef0",  // 37
        "0123abcd089ab-cdef-0123-456789abcdef",
        "",
    };
    for (const char* id : bad) {
        EXPECT_FALSE(attempt::id_shape_ok(id)) << id;
        EXPECT_EQ(failure(reg.begin(id)), attempt::kInvalid) << id;
        EXPECT_EQ(failure(reg.cancel(id)), attempt::kInvalid) << id;
    }
    // Malformed ids were refused without leaving an entry behind.
    EXPECT_EQ(reg.size(), 0u);
}

TEST_F(Registry, ReusedUntilPrunedTwentyMinutesAfterSettling) {
    {
        auto run = reg.begin(kId);
        ASSERT_EQ(failure(run), "");
        EXPECT_EQ(failure(reg.begin(kId)), attempt::kReused);
        advance_s(5000);  // live entries are never pruned
        EXPECT_EQ(failure(reg.begin(kId)), attempt::kReused);
    }  // run released: settles now
    advance_s(1199);
    EXPECT_EQ(failure(reg.begin(kId)), attempt::kReused);
    // Reaches exactly 1200 seconds after the release. The refused begin a second earlier did not
    // restart the wait, or this one would fail too.
    advance_s(1);
    EXPECT_EQ(failure(reg.begin(kId)), "");
    // Ids differing only in case are different attempts.
    std::string lower = kId;
    // Only the last group of kId has capitals, so the two ids differ there alone.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return std::tolower(c); });
    EXPECT_EQ(failure(reg.begin(lower)), "");
}

TEST_F(Registry, CancelBeforeBeginBlocksThatBegin) {
    // Cancelling an unknown id creates an entry that is already cancelled, so a begin arriving
    // late finds the id taken until the entry is pruned.
    auto cancelled = reg.cancel(kId);
    ASSERT_EQ(failure(cancelled), "");
    const auto& a = std::get<0>(cancelled);
    EXPECT_TRUE(a->is_cancelled());
    EXPECT_EQ(failure(reg.begin(kId)), attempt::kReused);
    advance_s(1200);
    EXPECT_EQ(failure(reg.begin(kId)), "");
}

TEST_F(Registry, CapacityIs128AfterPruning) {
    std::vector<attempt::Run> runs;
    for (int i = 0; i < 127; ++i) {
        auto r = reg.begin(id_of(i));
        ASSERT_EQ(failure(r), "");
        // The run is moved out to keep it alive; left in r, it would end with each pass and its
        // entry would become prunable.
        runs.push_back(std::get<0>(std::move(r)));
    }
    ASSERT_EQ(failure(reg.cancel(id_of(127))), "");  // settled at once, but only prunable later
    EXPECT_EQ(failure(reg.begin(id_of(500))), attempt::kCapacity);
    // Cancelling an unknown id needs a new entry as well, so it meets the same limit.
    EXPECT_EQ(failure(reg.cancel(id_of(501))), attempt::kCapacity);
    EXPECT_EQ(failure(reg.cancel(id_of(3))), "");  // known ids still answer
    advance_s(1200);
    EXPECT_EQ(failure(reg.begin(id_of(500))), "");  // the cancelled entry made room
    // 127 entries with live runs plus the new one. Entry 3 was cancelled but its run is still
    // held, so it was not pruned; otherwise this would be 127.
    EXPECT_EQ(reg.size(), 128u);
}

TEST_F(Registry, NeverPrunedWhileNative) {
    auto r = reg.begin(kId);
    auto a = std::get<0>(r).attempt();
    ASSERT_FALSE(a->native_starting("view-1"));
    EXPECT_EQ(a->session_id(), "view-1");
    // Assigning a failure destroys the run held in r, while the shared attempt in a lives on.
    r = Failure{"released"};  // the run ends while the viewer is still open
    advance_s(5000);
    EXPECT_EQ(failure(reg.begin(kId)), attempt::kReused);
    // The 1200 seconds count from here, not from the end of the run 5000 seconds earlier.
    a->native_closed();
    EXPECT_FALSE(a->session_id());
    advance_s(1199);
    EXPECT_EQ(failure(reg.begin(kId)), attempt::kReused);
    advance_s(1);
    EXPECT_EQ(failure(reg.begin(kId)), "");
}

TEST_F(Registry, NativeStartingAndClosedFollowTheTable) {
    auto r = reg.begin(kId);
    auto a = std::get<0>(r).attempt();
    int ran = 0;
    auto op = [&](attempt::State& s) -> std::optional<Failure> {
        ++ran;
        s.session_id = "view-2";
        return std::nullopt;
    };
    EXPECT_FALSE(a->with_current(op));
    EXPECT_EQ(a->session_id(), "view-2");
    // A session id set through with_current does not make the attempt native, so this start
    // succeeds and replaces view-2.
    ASSERT_FALSE(a->native_starting("view-3"));
    EXPECT_EQ(a->session_id(), "view-3");
    EXPECT_EQ(a->native_starting("view-4"), Failure{attempt::kCancelled});  // already native
    EXPECT_EQ(a->session_id(), "view-3");
    a->native_closed();
    EXPECT_TRUE(a->is_cancelled());
    EXPECT_FALSE(a->session_id());
    EXPECT_EQ(a->native_starting("view-5"), Failure{attempt::kCancelled});
    EXPECT_EQ(a->with_current(op), Failure{attempt::kCancelled});
    // The refused with_current call returned without invoking op.
    EXPECT_EQ(ran, 1);
}

TEST_F(Registry, FinishedWithoutSessionRefusesWork) {
    std::shared_ptr<attempt::Attempt> a;
    {
        auto r = reg.begin(kId);
        a = std::get<0>(r).attempt();
    }
    // The run ended without a cancellation, yet later work is refused with the same code as a
    // cancelled attempt.
    EXPECT_FALSE(a->is_cancelled());
    EXPECT_EQ(a->native_starting("v"), Failure{attempt::kCancelled});
    EXPECT_EQ(a->with_current([](attempt::State&) { return std::optional<Failure>{}; }), Failure{attempt::kCancelled});
}

// Async parts on a one-thread context; signals may come from other threads.
struct AttemptAsync : Fixture {
    asio::io_context io;

};

asio::awaitable<Result<int>> forever(bool* polled) {
    *polled = true;
    // This timer never expires by itself, so the coroutine ends only if its wait is cancelled from
    // outside.
    asio::steady_timer t(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
    co_await t.async_wait(asio::use_awaitable);
    co_return 0;
}

asio::awaitable<Result<int>> answer(bool* polled) {
    *polled = true;
    co_return 42;
}

// The shared slot stays empty while the coroutine is running and also if it throws, so a filled
// slot means that it returned a result.
template <class T>
std::shared_ptr<std::optional<Result<T>>> start(asio::io_context& io, asio::awaitable<Result<T>> a) {
    auto out = std::make_shared<std::optional<Result<T>>>();
    asio::co_spawn(io, std::move(a), [out](std::exception_ptr e, Result<T> r) {
        if (!e) *out = std::move(r);
    });
    return out;
}

TEST_F(AttemptAsync, RunEndsAsSoonAsTheAttemptIsCancelled) {
    auto r = reg.begin(kId);
    auto& run = std::get<0>(r);
    bool polled = false;
    auto out = start(io, run.run(forever(&polled)));
    // Runs what is ready without blocking: the body starts and parks on its timer. As work
    // remains, the context is not stopped and run() can follow without a restart.
    io.poll();
    EXPECT_TRUE(polled);
    EXPECT_FALSE(*out);
    ASSERT_EQ(failure(reg.cancel(kId)), "");
    // Returns only when no work is left, so the body's endless timer wait must have been withdrawn
    // too.
    io.run();
    ASSERT_TRUE(*out);
    EXPECT_EQ(failure(**out), attempt::kCancelled);
}

TEST_F(AttemptAsync, CancelledBeforeTheRunNeverStartsTheBody) {
    auto r = reg.begin(kId);
    ASSERT_EQ(failure(reg.cancel(kId)), "");
    bool polled = false;
    auto out = start(io, std::get<0>(r).run(answer(&polled)));
    io.run();
    ASSERT_TRUE(*out);
    EXPECT_EQ(failure(**out), attempt::kCancelled);
    // An awaitable's body does not execute until it is awaited, so the flag shows whether it was
    // ever entered.
    EXPECT_FALSE(polled);
}

TEST_F(AttemptAsync, BodyResultPassesThroughAndNoWaiterIsLeft) {
    auto r = reg.begin(kId);
    auto& run = std::get<0>(r);
    bool polled = false;
    auto out = start(io, run.run(answer(&polled)));
    io.run();  // returns: the losing cancellation wait was withdrawn
    ASSERT_TRUE(*out);
    ASSERT_EQ(failure(**out), "");
    EXPECT_EQ(std::get<0>(**out), 42);
}

TEST_F(AttemptAsync, WaitsCompleteOnTheChangeTheyWaitFor) {
    // Held in an optional so that the test can end the run at a chosen moment with reset().
    auto r = std::make_optional(std::get<0>(reg.begin(kId)));
    auto a = r->attempt();
    ASSERT_FALSE(a->native_starting("view-1"));
    int finished = 0, closed = 0;
    asio::co_spawn(io, a->wait_finished(), [&](std::exception_ptr) { ++finished; });
    asio::co_spawn(io, a->wait_native_closed(), [&](std::exception_ptr) { ++closed; });
    io.poll();
    EXPECT_EQ(finished + closed, 0);
    r.reset();  // the run ends
    // The native session is still open and its waiter pending, so run() would block here.
    io.poll();
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(closed, 0);
    // A change signalled from another thread wakes the waiter.
    std::thread([&] { a->native_closed(); }).join();
    // The other thread has already been joined, so the wake-up must have been queued on io. The
    // handler runs on this thread, which is why closed can be a plain int.
    io.run();
    EXPECT_EQ(closed, 1);
}

}  // namespace
