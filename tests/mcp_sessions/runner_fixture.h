#pragma once
// One act call's runner on virtual time: the scripted engine port, a session's live record and
// action state, and a one-thread context the test drives while it moves the manual clock.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "mcp/act/runner.h"
#include "mcp/sessions/clock.h"
#include "support/scripted_agent_engine.h"

namespace runner_test {

using namespace std::chrono_literals;
using mcp::sessions::Duration;

class RunnerFixture : public ::testing::Test {
  protected:
    boost::asio::io_context io;
    mcp::sessions::ManualClock clock;
    testsupport::ScriptedAgentEngine engine;
    mcp::act::Live live;
    mcp::act::State state;
    mcp::act::Runner runner{engine, "v1", live, state,
                            std::make_shared<std::atomic<bool>>(false), {}, {}, clock};
    // Called after every step of virtual time with the time since the task started.
    std::function<void(Duration)> each;

    // Runs the task to its end, moving the clock in 5 ms steps; its value and the virtual time.
    template <class T>
    std::pair<T, Duration> drive(boost::asio::awaitable<T> task, Duration limit = 30s) {
        auto out = std::make_shared<std::optional<T>>();
        boost::asio::co_spawn(io, std::move(task), [out](std::exception_ptr e, T v) {
            if (e) std::rethrow_exception(e);
            *out = std::move(v);
        });
        const auto start = clock.now();
        poll();
        while (!*out && clock.now() - start < limit) {
            clock.advance(5ms);
            if (each) each(clock.now() - start);
            poll();
        }
        EXPECT_TRUE(out->has_value()) << "the task did not end";
        return {out->has_value() ? std::move(**out) : T{}, clock.now() - start};
    }

    Duration drive_void(boost::asio::awaitable<void> task) {
        auto wrapped = [](boost::asio::awaitable<void> t) -> boost::asio::awaitable<bool> {
            co_await std::move(t);
            co_return true;
        };
        return drive(wrapped(std::move(task))).second;
    }

    void poll() {
        for (int i = 0; i < 3; ++i) {
            io.restart();
            io.poll();
        }
    }

    std::vector<std::string> controls() {
        std::vector<std::string> out;
        for (auto& c : engine.calls())
            if (c.starts_with("control ")) out.push_back(c);
        return out;
    }
};

inline std::string code_of(const mcp::act::Fail& f) {
    return f ? std::string(mcp::tools::name(f->code)) : "ok";
}

}  // namespace runner_test
