// Calls through the fake shell's bridge into the dispatcher: names that are no command, rows
// without a body, refused arguments and state, the dispatcher's own commands, and tasks on the
// runtime that run side by side.
#include <gtest/gtest.h>

#include <barrier>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "account/state.h"
#include "app/close_to_tray.h"
#include "app/dispatch/bodies.h"
#include "app/shell/headless/fake_shell.h"
#include "base/clock.h"
#include "platform/headless/executor.h"

namespace {

using nlohmann::json;
using namespace app::dispatch;
using namespace std::chrono_literals;

// Two ways into the dispatcher: invoke goes through the page and bridge for commands that answer
// on the main thread, while Answers builds invocations by hand for those that finish on the
// runtime. Bodies are not attached here, because some tests attach their own under a real command
// name.
class DispatchOnFakeShell : public ::testing::Test {
  protected:
    DispatchOnFakeShell() {
        shell::WindowOptions main;
        main.label = "main";
        main.visible = false;
        shell.create_window(main);
        shell.bridge().set_handler(dispatcher.handler());
    }
    // Stops the runtime's threads before the dispatcher and account they may use are destroyed.
    ~DispatchOnFakeShell() override { runtime.join(); }

    // The page's call, answered once the main thread ran.
    shell::headless::FakeReply invoke(const std::string& cmd, json args = json::object()) {
        auto reply = shell.page("main").invoke(cmd, std::move(args));
        // One pass is enough for a command that answers on the main thread. There is no waiting,
        // so an asynchronous command could come back unanswered.
        executor.run_due();
        return *reply;
    }

    base::ManualClock clock;
    platform::headless::HeadlessExecutor executor{clock};
    shell::headless::FakeShell shell{executor};
    std::unique_ptr<account::Account> account = account::Account::unconfigured();
    app::Updates updates;
    Runtime runtime{2};
    // The binding and agent state are left null on purpose: AStateNotRegisteredRefusesTheCall
    // relies on the missing engine state. The other pointers refer to members declared above,
    // which outlive the dispatcher.
    Dispatcher dispatcher{Context{.shell = &shell,
                                  .app = &shell,
                                  .account = account.get(),
                                  .updates = &updates,
                                  .binding = nullptr,
                                  .mcp = nullptr,
                                  .main_window = {}},
                          runtime};
};

TEST_F(DispatchOnFakeShell, UnknownNamesAndBodilessRowsAreNotFound) {
    app::attach_all(dispatcher);
    // Near misses of real names: other case, one or two letters short, extra letters at the end.
    // Lookup has to match the whole name exactly.
    std::vector<std::string> names = {"QUIT_APP", "quit_ap", "quit_a",
                                      "engine_assistance_connectxx", "no_such_cmd"};
    // Whichever row has no body yet answers as an unknown name does.
    for (const auto& row : app::dispatch::rows())
        if (!dispatcher.attached(row.name)) {
            // One such row is enough, and if each row has a body the list simply stays as it is.
            names.emplace_back(row.name);
            break;
        }
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        const auto reply = invoke(name);
        ASSERT_TRUE(reply.answered);
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.value, "Command " + name + " not found");
    }
    // Guards against a hollow pass: if nothing had been attached, the names above would be refused
    // just the same.
    EXPECT_TRUE(dispatcher.attached("window_button"));
}

TEST_F(DispatchOnFakeShell, RefusedArgumentsLeaveTheFlagAlone) {
    app::attach_all(dispatcher);
    // The flag is global to the process. Starting from true makes a refused call that still wrote
    // false visible.
    app::CLOSE_TO_TRAY.store(true);
    const auto missing = invoke("set_close_to_tray");
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.value,
              "invalid args `enabled` for command `set_close_to_tray`: command set_close_to_tray "
              "missing required key enabled");
    // The string "false" is not converted to a boolean; it is refused like a missing key.
    EXPECT_FALSE(invoke("set_close_to_tray", {{"enabled", "false"}}).ok);
    EXPECT_TRUE(app::CLOSE_TO_TRAY.load());
    const auto set = invoke("set_close_to_tray", {{"enabled", false}});
    EXPECT_TRUE(set.ok);
    EXPECT_EQ(set.value, nullptr);
    EXPECT_FALSE(app::CLOSE_TO_TRAY.load());
    // Put back so that later tests in this process find the flag set.
    app::CLOSE_TO_TRAY.store(true);
}

TEST_F(DispatchOnFakeShell, OwnCommandsAnswer) {
    app::attach_all(dispatcher);
    EXPECT_EQ(invoke("engine_config").value, (json{{"host", true}, {"viewer", true}}));
    // The values depend on the machine running the test, so only their types and the number of
    // keys are checked.
    const auto permissions = invoke("engine_permissions").value;
    EXPECT_TRUE(permissions.at("screen_recording").is_boolean());
    EXPECT_TRUE(permissions.at("accessibility").is_boolean());
    EXPECT_EQ(permissions.size(), 2u);
    EXPECT_EQ(invoke("auth_config").value, false) << "the unconfigured account state";
    EXPECT_EQ(invoke("debug_log", {{"message", "from the page"}}).value, nullptr);
    EXPECT_FALSE(shell.exited);
    // An argument the command does not know is ignored rather than refused.
    const auto quit = invoke("quit_app", {{"ignored", 1}});
    EXPECT_TRUE(quit.ok);
    EXPECT_EQ(shell.exited, 0);
}

TEST_F(DispatchOnFakeShell, AStateNotRegisteredRefusesTheCall) {
    app::attach_all(dispatcher);
    // The context's binding is null. The dispatcher must turn that into an error naming the state
    // instead of running the body.
    const auto reply = invoke("engine_end_session");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, "state `Engine` is not managed for command `engine_end_session`");
}

// Collects the answers that arrive on the runtime's threads.
struct Answers {
    // Guards replies, which the resolver callbacks fill from other threads.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<json> replies;

    // The callback captures this object, so a test must wait for each call it dispatched before
    // its Answers goes out of scope.
    shell::Invocation call(std::string name, json args) {
        return shell::Invocation{.name = name,
                                 .label = "main",
                                 .args = std::move(args),
                                 .resolver = shell::Resolver(name,
                                                             [this](std::string text) {
                                                                 std::lock_guard hold(mutex);
                                                                 replies.push_back(
                                                                     json::parse(text));
                                                                 // Notified with the lock held, so a waiting test
                                                                 // cannot return and destroy the condition variable
                                                                 // while it is still being used here.
                                                                 changed.notify_all();
                                                             }),
                                 .open_channel = {}};
    }
    // Counts answers since the object was made, not new ones: after one answered call, wait for 2.
    // Gives false after 20 seconds.
    bool wait_for(size_t n) {
        std::unique_lock hold(mutex);
        return changed.wait_for(hold, 20s, [&] { return replies.size() >= n; });
    }
};

TEST_F(DispatchOnFakeShell, TwoQuickAsyncCallsBothRunAndAreAnswered) {
    // Each call's blocking step waits for the other's: they are answered only if both run at
    // once, so neither queues behind the other.
    static std::barrier<> both(2);
    // A body can be attached only under a name from the command table, so this one borrows
    // auth_me, a row on the asynchronous route.
    dispatcher.attach("auth_me", AsyncBody([](Call call) -> boost::asio::awaitable<Result> {
                          const auto n = call.payload().value("n", 0);
                          co_return co_await call.blocking([n]() -> Result {
                              // Run one after the other, the first call would stay blocked here
                              // and the wait for two answers would run out.
                              both.arrive_and_wait();
                              return json(n);
                          });
                      }));
    Answers answers;
    auto first = answers.call("auth_me", {{"n", 1}});
    auto second = answers.call("auth_me", {{"n", 2}});
    ASSERT_TRUE(dispatcher.dispatch(first));
    ASSERT_TRUE(dispatcher.dispatch(second));
    ASSERT_TRUE(answers.wait_for(2));
    // The calls may finish in either order, so the values are compared as a set. Reading replies
    // without the lock is fine once both answers are in.
    std::set<int> values;
    for (const auto& r : answers.replies) {
        EXPECT_TRUE(r.at("ok").get<bool>()) << r.dump();
        values.insert(r.at("value").get<int>());
    }
    EXPECT_EQ(values, (std::set<int>{1, 2}));
    // Both blocking steps were held at the barrier together, which takes at least two threads in
    // the pool.
    EXPECT_GE(runtime.blocking().threads(), 2u);
}

TEST_F(DispatchOnFakeShell, AsyncCallsAreCheckedAndAThrowingBodyStillAnswers) {
    // The co_return is never reached, but it makes the lambda a coroutine; without it the
    // exception would leave the plain call instead of the awaited body.
    dispatcher.attach("auth_sign_in", AsyncBody([](Call) -> boost::asio::awaitable<Result> {
                          throw std::runtime_error("a fault");
                          co_return json(nullptr);
                      }));
    Answers answers;
    // Lacks the password, so it is answered before any body runs. It is awaited before the second
    // dispatch, which fixes the order of replies.
    auto refused = answers.call("auth_sign_in", {{"email", "a@b"}});
    auto throwing = answers.call("auth_sign_in", {{"email", "a@b"}, {"password", "p"}});
    // Dispatch reports true for refused arguments as well: the name was found, and the refusal
    // arrives as the answer.
    ASSERT_TRUE(dispatcher.dispatch(refused));
    ASSERT_TRUE(answers.wait_for(1));
    ASSERT_TRUE(dispatcher.dispatch(throwing));
    ASSERT_TRUE(answers.wait_for(2));
    EXPECT_EQ(answers.replies[0],
              (json{{"ok", false},
                    {"error",
                     "invalid args `password` for command `auth_sign_in`: command auth_sign_in "
                     "missing required key password"}}));
    // The caller gets a general message; the exception's own text "a fault" is not passed on.
    EXPECT_EQ(answers.replies[1], (json{{"ok", false}, {"error", "command auth_sign_in failed"}}));
}

TEST_F(DispatchOnFakeShell, AssistanceCapabilitiesWithoutAServiceAsksNobody) {
    app::attach_all(dispatcher);
    const char* before = std::getenv("BRELLIX_API_URL");
    // Copied because setenv may invalidate the pointer from getenv. The empty optional remembers
    // that the variable was unset, which differs from set but empty.
    const std::optional<std::string> kept = before ? std::optional<std::string>(before) : std::nullopt;
    Answers answers;
    size_t asked = 0;
    for (const char* base : {"", "http://acct.example"}) {
        setenv("BRELLIX_API_URL", base, 1);
        auto call = answers.call("assistance_capabilities", json::object());
        ASSERT_TRUE(dispatcher.dispatch(call));
        // Waits before the next pass changes the variable, so that each call is answered under its
        // own address and the replies keep the loop's order.
        ASSERT_TRUE(answers.wait_for(++asked));
    }
    if (kept) {
        setenv("BRELLIX_API_URL", kept->c_str(), 1);
    } else {
        unsetenv("BRELLIX_API_URL");
    }
    EXPECT_EQ(answers.replies[0], (json{{"ok", true}, {"value", {{"available", false}}}}));
    // Plain HTTP is for this computer only.
    EXPECT_EQ(answers.replies[1], (json{{"ok", false}, {"error", "damaged"}}));
}

// Attaching a body wrongly is a programming error that ends the process. EXPECT_DEATH runs each
// statement in a child process, so the second check still has a working dispatcher.
TEST(DispatcherDeathTest, AttachingOutsideTheTableAborts) {
    Runtime runtime(1);
    Dispatcher d(Context{}, runtime);
    EXPECT_DEATH(d.attach("no_such_cmd", SyncBody([](Call&) -> Result { return json(); })),
                 "no_such_cmd is no command");
    // auth_me is in the table, but as an asynchronous row, so a synchronous body does not fit it.
    EXPECT_DEATH(d.attach("auth_me", SyncBody([](Call&) -> Result { return json(); })),
                 "auth_me runs on the other route");
}

}  // namespace
