// The helper's connect and cancel around the attempt registry: ids out of form, a cancel that
// comes first, and a flow that cannot start without an account.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "app_engine/fake_app.h"
#include "engine/assistance/helper_connect.h"

namespace {

namespace asio = boost::asio;

class AssistanceHelper : public ::testing::Test {
  public:
    // The future is ready once io.run() has run out of work, so get() does not block, and it
    // rethrows what the coroutine threw. The restart is needed because an earlier run leaves the
    // context stopped.
    template <class T>
    T run(asio::awaitable<T> task) {
        auto done = asio::co_spawn(io, std::move(task), asio::use_future);
        io.restart();
        io.run();
        return done.get();
    }
    // Folds both outcomes into one string, the failure code or "view " and the result, so that a
    // single comparison covers either.
    std::string connect(const std::string& id) {
        auto answer = run(engine::assistance::helper_connect(road, id, {"012345678", false, {}, nullptr}));
        if (const auto* failed = std::get_if<attempt::Failure>(&answer)) return failed->code;
        return "view " + std::get<std::string>(answer);
    }
    std::optional<std::string> cancel(const std::string& id) {
        return run(engine::assistance::helper_cancel(road, id));
    }

    // The order matters: binding refers to app and engine, and road to binding, so each must be
    // built before its user.
    base::ManualClock clock;
    engine::Engine engine{clock};
    apptest::FakeApp app;
    engine::Binding binding{app, engine, nullptr};
    asio::io_context io;
    engine::assistance::HelperRoad road{
        binding, [](std::function<std::optional<std::string>()> step) -> asio::awaitable<std::optional<std::string>> {
            co_return step();
        }};
};

TEST_F(AssistanceHelper, AttemptIdsAreCheckedBeforeAnythingIsSent) {
    EXPECT_EQ(connect("abc"), "assistance-attempt-invalid");
    EXPECT_EQ(cancel("abc"), "assistance-attempt-invalid");
}

TEST_F(AssistanceHelper, ACancelThatComesFirstAnswersAtOnceAndRefusesTheLaterConnect) {
    const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    // Cancelling an id not yet seen succeeds and is remembered, which uses the id up.
    EXPECT_EQ(cancel(id), std::nullopt);
    EXPECT_EQ(connect(id), "assistance-attempt-reused");
}

TEST_F(AssistanceHelper, WithoutAnAccountTheConnectIsUnauthorizedAndItsAttemptFinished) {
    const std::string id = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
    EXPECT_EQ(connect(id), "unauthorized");
    // The second answer differs from the first, so a failed attempt still spends its id, and reuse
    // is reported before the missing account.
    EXPECT_EQ(connect(id), "assistance-attempt-reused");
    EXPECT_EQ(cancel(id), std::nullopt);
}

}  // namespace
