// auth_sign_out through the dispatcher stops a host running on the headless platform, then signs
// the client out.
#include "account/state.h"
#include "app/dispatch/bodies.h"
#include "app/dispatch/dispatcher.h"
#include "app/shell/headless/fake_shell.h"
#include "app_account/fake_access.h"
#include "app_engine/host_fixture.h"
#include "base/base64.h"
#include "platform/headless/executor.h"
#include "support/dispatch_call.h"

namespace {

using nlohmann::json;

// Adds nothing to the fixture. It gives the test a suite name of its own over the shared launch(),
// engine and binding.
class SignOutWithAHost : public apptest::HostFixture {};

TEST_F(SignOutWithAHost, TheHostStopsAndTheClientIsSignedOut) {
    auto access = std::make_shared<test_support::FakeAccess>();
    // The three stored items make up a signed-in client. The first two must be gone at the end.
    access->items["account-refresh-token"] = "r";
    access->items["account-refresh-owner"] = "acct-1";
    access->items["device-keys"] = base::to_base64(std::vector<uint8_t>(64, 7));
    // Nothing listens at the service: the sign-out's word to it fails, which it ignores.
    auto account = account::Account::start({.api_url = "http://127.0.0.1:1",
                                            .access = access,
                                            .version = "1.0.0",
                                            .clock = &base::SystemClock::instance(),
                                            .api_options = {}});
    // These preconditions give the closing checks their meaning: a client exists and a host runs,
    // so finding neither host nor token later shows a change made by the command.
    ASSERT_TRUE(account::client(*account).ok());
    ASSERT_TRUE(launch().ok());
    ASSERT_TRUE(*engine.host.lock());

    // Each object is handed to a later one, and locals are destroyed in reverse order, so the
    // dispatcher goes first and the clock last.
    base::ManualClock clock;
    platform::headless::HeadlessExecutor executor{clock};
    shell::headless::FakeShell shell{executor};
    app::dispatch::Runtime runtime{2};
    app::dispatch::Dispatcher dispatcher({.shell = &shell,
                                          .app = &shell,
                                          .account = account.get(),
                                          .updates = nullptr,
                                          .binding = &binding,
                                          .mcp = nullptr,
                                          .main_window = {}},
                                         runtime);
    app::attach_all(dispatcher);
    // The reply is a plain success with a null value even though the service cannot be reached.
    EXPECT_EQ(test_support::dispatch_call(dispatcher, "auth_sign_out").get(),
              (json{{"ok", true}, {"value", nullptr}}));
    // Joined before the host and the stored items are read, so the checks see the state after the
    // runtime's work has ended.
    runtime.join();
    EXPECT_FALSE(*engine.host.lock()) << "the host was stopped";
    EXPECT_EQ(access->items.count("account-refresh-token"), 0u);
    EXPECT_EQ(access->items.count("account-refresh-owner"), 0u);
}

}  // namespace
