#pragma once
// Remote help's blocking steps (the account service, the engine's identity, the host's stop) run
// through a runner that moves them off the async workers and resumes the caller afterwards.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace engine::assistance {

// Runs the step elsewhere and resumes with its answer; throws when the step could not complete.
using BlockingRunner = std::function<boost::asio::awaitable<std::optional<std::string>>(
    std::function<std::optional<std::string>()>)>;

// The runner for a step of any value. The value lands in a holder the job owns, so a job whose
// caller has gone on writes to nothing shared.
template <class T>
boost::asio::awaitable<T> off_thread(const BlockingRunner& runner, std::function<T()> step) {
    auto out = std::make_shared<std::optional<T>>();
    std::function<std::optional<std::string>()> job = [out, step = std::move(step)] {
        out->emplace(step());
        return std::optional<std::string>();
    };
    auto waiting = runner(std::move(job));
    (void)co_await std::move(waiting);
    co_return std::move(**out);
}

}  // namespace engine::assistance
