#pragma once
// Running a step on another thread (the main thread, a pool) from a coroutine, and resuming the
// coroutine on its own executor with the step's value; an exception the step throws is thrown at
// the co_await.
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace app {

// `submit` hands the job on and answers whether it took it; none when it did not (the step never
// runs then).
template <class F>
boost::asio::awaitable<std::optional<std::invoke_result_t<F&>>> hop(
    const std::function<bool(std::function<void()>)>& submit, F step) {
    using T = std::invoke_result_t<F&>;
    static_assert(!std::is_void_v<T>, "a step answers a value");
    auto done = co_await boost::asio::async_initiate<
        const boost::asio::use_awaitable_t<>&, void(std::exception_ptr, std::optional<T>, bool)>(
        [&submit](auto handler, F f) {
            auto executor = boost::asio::get_associated_executor(handler);
            struct Pending {
                decltype(handler) resume;
                boost::asio::executor_work_guard<decltype(executor)> work;
                F step;
            };
            auto pending = std::make_shared<Pending>(
                Pending{std::move(handler), boost::asio::make_work_guard(executor), std::move(f)});
            const auto finish = [pending](std::exception_ptr failed, std::optional<T> value,
                                          bool ran) {
                auto target = pending->work.get_executor();
                boost::asio::post(target, [pending, failed, ran,
                                           value = std::move(value)]() mutable {
                    std::move(pending->resume)(failed, std::move(value), ran);
                });
            };
            const bool taken = submit([pending, finish] {
                std::exception_ptr failed;
                std::optional<T> value;
                try {
                    value.emplace(pending->step());
                } catch (...) {
                    failed = std::current_exception();
                }
                finish(failed, std::move(value), true);
            });
            if (!taken) finish(nullptr, std::nullopt, false);
        },
        boost::asio::use_awaitable, std::move(step));
    // The exception went to the co_await; (value, ran) is left.
    if (!std::get<1>(done)) co_return std::nullopt;
    co_return std::move(std::get<0>(done));
}

}  // namespace app
