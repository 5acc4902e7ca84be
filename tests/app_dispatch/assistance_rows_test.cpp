// The receiver's remote-help rows through the fake shell's bridge: which windows may call them,
// and what they answer about the current session.
#include <gtest/gtest.h>

#include <thread>

#include "account/state.h"
#include "app/dispatch/bodies.h"
#include "app/shell/headless/fake_shell.h"
#include "base/clock.h"
#include "engine/assistance/end.h"
#include "platform/headless/executor.h"

namespace {

using nlohmann::json;
using namespace app::dispatch;
using namespace std::chrono_literals;

// Drives the rows end to end: a page call goes through the fake bridge to a real dispatcher, whose
// engine state the tests change directly. The session is built here but not installed, so a test
// begins with no current session and puts it into engine.assistance when it needs one.
class AssistanceRows : public ::testing::Test {
  protected:
    AssistanceRows() {
        for (const auto& [label, visible] : {std::pair{"main", true}, std::pair{"pill", pill_visible}}) {
            shell::WindowOptions options;
            options.label = label;
            options.visible = visible;
            shell.create_window(options);
        }
        shell.bridge().set_handler(dispatcher.handler());
        app::attach_all(dispatcher);
        engine::assistance::SessionParts parts;
        parts.local_name = std::string(64, 'a');
        // The first field is the id the tests pass back as "asst-1"; any other id, such as
        // "asst-2", must not match this session.
        parts.created = {"asst-1", "012345678", 1'700'000'600};
        parts.clock = &clock;
        session = std::make_shared<engine::assistance::Session>(std::move(parts));
    }
    // Bodies may still run on the runtime's threads and use the dispatcher and engine, so the
    // threads are joined before any member is destroyed.
    ~AssistanceRows() override { runtime.join(); }

    // A call from the window, answered once the main thread and the runtime ran.
    json invoke(const std::string& label, const std::string& cmd, json args = json::object()) {
        auto reply = shell.page(label).invoke(cmd, std::move(args));
        // Asynchronous rows answer through a step the runtime posts to the main thread.
        for (int i = 0; i < 20000 && !reply->answered; ++i) {
            // The headless executor runs posted steps only when asked, so an asynchronous answer
            // would never arrive without this call. With 1 ms sleeps the loop gives up after
            // roughly 20 seconds or more.
            executor.run_due();
            if (!reply->answered) std::this_thread::sleep_for(1ms);
        }
        EXPECT_TRUE(reply->answered) << cmd;
        // The fake reply carries either outcome in the same field; splitting it into "value" and
        // "error" lets a test compare flag and content at once.
        if (reply->ok) return json{{"ok", true}, {"value", reply->value}};
        return json{{"ok", false}, {"error", reply->value}};
    }

    static constexpr bool pill_visible = true;
    base::ManualClock clock;
    platform::headless::HeadlessExecutor executor{clock};
    shell::headless::FakeShell shell{executor};
    std::unique_ptr<account::Account> account = account::Account::unconfigured();
    app::Updates updates;
    engine::Engine engine{clock};
    engine::Binding binding{shell, engine, nullptr};
    Runtime runtime{2};
    // The context keeps raw pointers, so the shell, account, updates and binding are declared
    // above it and outlive the dispatcher.
    Dispatcher dispatcher{Context{.shell = &shell,
                                  .app = &shell,
                                  .account = account.get(),
                                  .updates = &updates,
                                  .binding = &binding,
                                  .mcp = nullptr,
                                  .main_window = {}},
                          runtime};
    std::shared_ptr<engine::assistance::Session> session;
};

TEST_F(AssistanceRows, StatusIndicatorEndAndReportFromTheirWindows) {
    EXPECT_EQ(invoke("main", "assistance_status"), (json{{"ok", true}, {"value", {{"state", "idle"}}}}));
    // The id is the right one, but no session is installed yet, so even the proper window gets
    // not-found.
    EXPECT_EQ(invoke("pill", "assistance_indicator", {{"id", "asst-1"}}),
              (json{{"ok", false}, {"error", "assistance-not-found"}}));
    *engine.assistance.lock() = session;
    EXPECT_EQ(invoke("main", "assistance_status")["value"]["state"], "inviting");
    // Same id as the accepted call below, so it is the calling window that decides this refusal.
    EXPECT_EQ(invoke("main", "assistance_indicator", {{"id", "asst-1"}}),
              (json{{"ok", false}, {"error", "assistance-indicator-unavailable"}}));
    EXPECT_EQ(invoke("pill", "assistance_indicator", {{"id", "asst-1"}}),
              (json{{"ok", true}, {"value", nullptr}}));
    EXPECT_TRUE(session->indicator_ready());

    // The shell's own permissions refuse them before the body's check.
    for (const char* cmd : {"assistance_end", "assistance_report"}) {
        // Only the flag is compared, because the refusal comes from the shell and its text is not
        // the command's own.
        EXPECT_EQ(invoke("pill", cmd, {{"id", "asst-1"}, {"details", ""}})["ok"], false) << cmd;
    }
    EXPECT_EQ(session->phase(), engine::assistance::Phase::inviting);
    // The id is checked before the claim: "asst-2" is not found, while the matching "asst-1" gets
    // as far as being unclaimed.
    EXPECT_EQ(invoke("main", "assistance_report", {{"id", "asst-2"}, {"details", ""}}),
              (json{{"ok", false}, {"error", "assistance-not-found"}}));
    EXPECT_EQ(invoke("main", "assistance_report", {{"id", "asst-1"}, {"claimed", nullptr}, {"details", ""}}),
              (json{{"ok", false}, {"error", "assistance-not-claimed"}}));

    // Ending keeps the session in the engine. Status therefore says "ended" rather than "idle",
    // and the indicator call with the same id turns stale instead of not-found.
    EXPECT_EQ(invoke("main", "assistance_end"), (json{{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(session->phase(), engine::assistance::Phase::ended);
    EXPECT_EQ(invoke("main", "assistance_status")["value"]["state"], "ended");
    EXPECT_EQ(invoke("pill", "assistance_indicator", {{"id", "asst-1"}}),
              (json{{"ok", false}, {"error", "assistance-stale"}}));
}

TEST_F(AssistanceRows, TheStartAndTheHelpersCancelAnswerThroughTheTable) {
    // Only the main window starts one, and not while a session runs.
    EXPECT_EQ(invoke("pill", "assistance_start")["ok"], false);
    *engine.assistance.lock() = session;
    // A refused start must neither disturb the running session nor leave the starting flag set,
    // which the next two checks confirm.
    EXPECT_EQ(invoke("main", "assistance_start"), (json{{"ok", false}, {"error", "assistance-busy"}}));
    EXPECT_EQ(session->phase(), engine::assistance::Phase::inviting);
    EXPECT_FALSE(engine.assistance_starting.load());

    const std::string attempt = "9b2e3f44-5a6b-4c7d-8e9f-0a1b2c3d4e5f";
    // The attempt id's form is checked first. A well-formed id that no attempt in this test uses
    // is still answered with success, so cancelling needs no running attempt.
    EXPECT_EQ(invoke("main", "engine_assistance_cancel", {{"attemptId", "abc"}}),
              (json{{"ok", false}, {"error", "assistance-attempt-invalid"}}));
    EXPECT_EQ(invoke("main", "engine_assistance_cancel", {{"attemptId", attempt}}),
              (json{{"ok", true}, {"value", nullptr}}));
}

}  // namespace
