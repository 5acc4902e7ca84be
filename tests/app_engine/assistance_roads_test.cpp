// The background roads to an end: the shell's exit and close hooks and the host side's end
// request, each ending the assistance on the runtime.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "app_engine/fake_app.h"
#include "engine/assistance/roads.h"
#include "engine/native/assistance.h"

namespace {

namespace asio = boost::asio;
using engine::assistance::Phase;
using engine::assistance::Session;

class AssistanceRoads : public ::testing::Test {
  public:
    void SetUp() override {
        engine::assistance::SessionParts parts;
        parts.local_name = std::string(64, 'b');
        parts.created = {"asst-r", "012345678", 1'700'000'600};
        parts.clock = &clock;
        // The fixture keeps its own pointer beside the engine's, so the tests can read the phase
        // after the end whatever becomes of the engine's copy.
        session = std::make_shared<Session>(std::move(parts));
        *engine.assistance.lock() = session;
        roads.executor = io.get_executor();
        roads.exit = [this](int code) { exits.push_back(code); };
        // Each call builds a new road, and stop_refused is read when the blocking step is reached.
        // A test can therefore let one end fail and the next succeed on the same fixture.
        roads.end_road = [this] {
            engine::assistance::EndRoad road{engine, app, {}, {}, {}, {}, {}, {}};
            road.blocking = [this](std::function<std::optional<std::string>()> step)
                -> asio::awaitable<std::optional<std::string>> {
                // The refusal returns without running the step, as if the native side would not
                // stop.
                if (stop_refused) co_return std::string("assistance-native-stop-failed");
                co_return step();
            };
            road.hide_main = [this] { ++main_hidden; };
            road.guest_root = [] { return std::optional<std::string>("/nonexistent"); };
            return road;
        };
    }
    // Work posted to io waits for this call, which lets a test look at the state between a hook's
    // return and the end itself.
    void run() {
        io.restart();
        io.run();
    }

    base::ManualClock clock;
    engine::Engine engine{clock};
    apptest::FakeApp app;
    asio::io_context io;
    engine::assistance::Roads roads;
    std::shared_ptr<Session> session;
    bool stop_refused = false;
    std::vector<int> exits;
    int main_hidden = 0;
};

TEST_F(AssistanceRoads, ExitWaitsForASuccessfulEnd) {
    // The hook returns true to hold the exit back. A refused stop leaves the assistance active and
    // queues no exit, yet the session stays revoked, and a second request can finish the end.
    stop_refused = true;
    EXPECT_TRUE(engine::assistance::assistance_exit_requested(roads));
    EXPECT_EQ(session->phase(), Phase::ending);  // revoked at once
    run();
    EXPECT_TRUE(exits.empty());
    EXPECT_TRUE(engine::assistance::active(engine));
    stop_refused = false;
    EXPECT_TRUE(engine::assistance::assistance_exit_requested(roads));
    run();
    // Exactly one exit, with code 0: the failed try left none behind.
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_EQ(session->phase(), Phase::ended);
    EXPECT_FALSE(engine::assistance::assistance_exit_requested(roads));
}

TEST_F(AssistanceRoads, CloseIsInterceptedOnlyDuringAnAssistanceAndHidesTheWindowAfter) {
    EXPECT_TRUE(engine::assistance::assistance_cancel_on_close(roads));
    EXPECT_TRUE(session->window_closed());
    // The hook marks the window closed at once, but the main window is hidden only after the end
    // has run: 0 before run(), 1 after.
    EXPECT_EQ(main_hidden, 0);
    run();
    EXPECT_EQ(main_hidden, 1);
    EXPECT_FALSE(engine::assistance::assistance_cancel_on_close(roads));
}

TEST_F(AssistanceRoads, TheHostSidesEndRequestTakesTheScopedRoad) {
    // The watch must come before the request, since it gives the session the road that end_request
    // takes.
    engine::assistance::watch(roads, session);
    session->end_request();
    run();
    EXPECT_EQ(session->phase(), Phase::ended);
    // A replaced session's request does nothing to the new one.
    engine::assistance::SessionParts parts;
    parts.local_name = std::string(64, 'c');
    parts.created = {"asst-s", "012345678", 1'700'000'600};
    parts.clock = &clock;
    // The old session still holds its road when the new one takes its place in the engine, so its
    // request has to be matched to its own session.
    auto newer = std::make_shared<Session>(std::move(parts));
    *engine.assistance.lock() = newer;
    session->end_request();
    run();
    EXPECT_EQ(newer->phase(), Phase::inviting);
}

}  // namespace
