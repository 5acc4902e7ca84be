// Two sessions' batches on threads of their own while the engine's callback thread keeps writing
// both sessions' live records: what one batch reads of its live record is taken under its locks.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "mcp/act/batch.h"
#include "mcp/sessions/clock.h"
#include "support/scripted_agent_engine.h"
#include "thumbs.h"

namespace runner_test {
namespace {

using mcp::tools::Action;
using mcp::tools::Kind;
using mcp::tools::Point;

// Runs two batches at once, each on its own thread and io_context, while a third thread keeps
// overwriting both sessions' live records. The engine is shared by both batches; a session's state
// and result are touched by its own batch thread alone until the joins. The writer varies the
// title and layout but keeps the app name and size fixed, so the final checks hold whichever write
// a batch happened to read.
struct ThreadSession {
    std::string view;
    mcp::act::Live live;
    mcp::act::State state;
    nlohmann::json result;
};

TEST(RunnerThreads, TwoSessionsBatchesWhileTheirLiveRecordsChange) {
    testsupport::ScriptedAgentEngine engine;
    engine.show(1, flat(16, 9, 100));
    const auto clock = mcp::sessions::system_clock();
    ThreadSession sessions[2];
    sessions[0].view = "v1";
    sessions[1].view = "v2";
    for (ThreadSession& s : sessions) s.state.shot_geometry = mcp::act::ShotGeometry{160, 90, 160, 90};

    // Each batch adds one when its io_context runs dry; the writer loops until this reaches 2, so
    // the records keep changing for as long as either batch runs.
    std::atomic<int> finished{0};
    std::thread writer([&] {
        for (uint64_t n = 0; finished.load() < 2; ++n) {
            for (ThreadSession& s : sessions) {
                s.live.front.put(mcp::act::Front{"gedit", "notes " + std::to_string(n)});
                s.live.layout_said(n % 2 ? "us us,de" : "de us,de", false);
                s.live.size_said("160x90");
                s.live.pause.put(mcp::act::Pause::none());
                s.live.blocked.put(std::nullopt);
            }
            std::this_thread::yield();
        }
    });

    const auto batch = [&](ThreadSession& s) {
        boost::asio::io_context io;
        mcp::act::Runner runner{engine, s.view, s.live, s.state,
                                std::make_shared<std::atomic<bool>>(false), {}, {}, *clock};
        mcp::tools::Click click;
        click.coordinate = Point{20, 20};
        mcp::tools::ActArgs args{
            s.view,
            {Action{Kind::MouseMove, Action::MouseMove{Point{10, 10}}},
             Action{Kind::LeftClick, click},
             Action{Kind::Scroll, Action::Scroll{mcp::tools::Dir::Down, 1, Point{30, 30}, {}, {}}}},
            mcp::tools::ShotMode::Never};
        boost::asio::co_spawn(io, mcp::act::run_act(runner, std::move(args)),
                              [&s](std::exception_ptr e, nlohmann::json r) {
                                  // Rethrowing here carries a failure of the coroutine out through
                                  // io.run() instead of leaving an empty result behind.
                                  if (e) std::rethrow_exception(e);
                                  s.result = std::move(r);
                              });
        io.run();
        finished.fetch_add(1);
    };
    std::thread first(batch, std::ref(sessions[0]));
    std::thread second(batch, std::ref(sessions[1]));
    first.join();
    second.join();
    // Joined last, because the writer stops only after both batches have counted themselves
    // finished.
    writer.join();

    for (const ThreadSession& s : sessions) {
        ASSERT_FALSE(s.result["isError"].get<bool>()) << s.result.dump();
        for (const auto& r : s.result["structuredContent"]["results"]) EXPECT_EQ(r["ok"], true);
        EXPECT_EQ(s.result["structuredContent"]["front"]["app"], "gedit");
        // The point of the scroll, which is the last of the three actions.
        EXPECT_EQ(s.state.pointer, (std::pair{30, 30}));
    }
    // Total over both sessions, taken once no thread can add to it.
    EXPECT_EQ(engine.take_events().size(), 12u);
}

}  // namespace
}  // namespace runner_test
