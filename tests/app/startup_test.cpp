// The program's start-up order, and the status and line of each way it can end early.
#include "app/startup.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include "mcp/bridge/main.h"

namespace {

using Claim = shell::SingleInstance::Claim;
using Steps = std::vector<std::string>;

// Scripted start-up steps: each one notes its name in order and then returns the result set in the
// fields. With the defaults no step ends the run early, so a test changes only the field it is
// about.
struct Recorder {
    Steps order;
    std::vector<std::string> lines;
    // Empty means the bridge declines and start-up goes on; a value ends the run with that status.
    std::optional<int> bridge_status;
    Claim claim = Claim::primary;
    bool configuration_ok = true;
    bool display = true;

    // The lambdas capture this and read the fields when they are called, so the recorder must
    // outlive the returned steps and stay where it is. A test may replace a single step
    // afterwards; the replacement leaves no entry in order unless it adds one itself.
    app::StartupSteps steps() {
        app::StartupSteps s;
        s.bridge = [this](const std::vector<std::string>&) {
            order.push_back("bridge");
            return bridge_status;
        };
        s.claim_instance = [this](const std::vector<std::string>&) {
            order.push_back("instance");
            return claim;
        };
        s.add_builtins = [this] { order.push_back("builtins"); };
        s.register_states = [this] { order.push_back("states"); };
        s.install_handlers = [this] { order.push_back("handlers"); };
        // This step runs on a thread of its own, yet order has no lock, so start must wait for it
        // to end before it runs the next step.
        s.build_configuration = [this] {
            order.push_back("configuration");
            return configuration_ok;
        };
        s.open_display = [this] {
            order.push_back("display");
            return display;
        };
        s.run_shell = [this] {
            order.push_back("shell");
            return 0;
        };
        s.error_line = [this](const std::string& line) { lines.push_back(line); };
        return s;
    }
};

TEST(Startup, StepsRunInOrderAndEachEarlyEndHasItsStatusAndLine) {
    const Steps all = {"bridge",   "instance",      "builtins", "states",
                       "handlers", "configuration", "display",  "shell"};
    struct Case {
        const char* name;
        std::function<void(Recorder&)> setup;
        int status;
        // Counts the step that ended the run as well, because a step records itself before it
        // returns. A failing configuration therefore gives 6, from "bridge" up to and including
        // "configuration".
        size_t steps_run;
        // Null means that nothing at all may be reported, as when the arguments were handed over.
        const char* line;
    };
    const Case cases[] = {
        {"the application", [](Recorder&) {}, 0, all.size(), nullptr},
        {"the bridge's arguments", [](Recorder& r) { r.bridge_status = 3; }, 3, 1, nullptr},
        {"handed over", [](Recorder& r) { r.claim = Claim::handed_over; }, 0, 2, nullptr},
        {"the running one is silent", [](Recorder& r) { r.claim = Claim::no_answer; }, 1, 2,
         "the running instance did not answer; not starting another"},
        {"no instance lock", [](Recorder& r) { r.claim = Claim::failed; }, 101, 2,
         "failed to start the control app: the single-instance lock cannot be used"},
        {"a failing configuration", [](Recorder& r) { r.configuration_ok = false; }, 101, 6,
         "the generated configuration failed during creation"},
        {"no display", [](Recorder& r) { r.display = false; }, 101, 7,
         "failed to start the control app: cannot open the display"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder r;
        c.setup(r);
        EXPECT_EQ(app::start({"brellix-desktop"}, r.steps()), c.status);
        // The expected order is a prefix of all: with steps_run 2 it is "bridge", "instance".
        // Comparing whole vectors catches a step that ran too late as well as one that was
        // skipped.
        EXPECT_EQ(r.order, Steps(all.begin(), all.begin() + static_cast<long>(c.steps_run)));
        EXPECT_EQ(r.lines, c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{});
    }
}

TEST(Startup, AThrowingConfigurationEndsAsAFailingOne) {
    Recorder r;
    auto steps = r.steps();
    // An exception that left a thread's function would terminate the process, so start has to turn
    // it into the same status and line as a false result. The text "bad data" does not appear in
    // that line.
    steps.build_configuration = []() -> bool { throw std::runtime_error("bad data"); };
    EXPECT_EQ(app::start({"brellix-desktop"}, steps), 101);
    EXPECT_EQ(r.lines,
              std::vector<std::string>{"the generated configuration failed during creation"});
}

TEST(Startup, ConfigurationRunsOnItsOwnThreadWithAnEightMebibyteStack) {
    Recorder r;
    auto steps = r.steps();
    size_t stack = 0;
    bool other_thread = false;
    const pthread_t main_thread = pthread_self();
    steps.build_configuration = [&] {
        pthread_attr_t attr;
        // This GNU extension fills attr with the attributes of the running thread, including its
        // actual stack size, and attr must be destroyed afterwards.
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        other_thread = !pthread_equal(pthread_self(), main_thread);
        return true;
    };
    EXPECT_EQ(app::start({"brellix-desktop"}, steps), 0);
    EXPECT_TRUE(other_thread);
    // At least, not exactly, since the system may give a thread more stack than was asked for.
    EXPECT_GE(stack, app::kConfigurationStackBytes);
}

// The real bridge takes the run only for "--mcp" or "--cli" right after the program path.
TEST(Startup, BridgeSwitchesElsewhereStartTheApplication) {
    for (const Steps& args :
         {Steps{"brellix-desktop", "--hidden", "--mcp"},
          Steps{"brellix-desktop", "--hidden", "--cli"}, Steps{"brellix-desktop"}}) {
        SCOPED_TRACE(args.back());
        Recorder r;
        auto steps = r.steps();
        // The real function replaces the recording step, so "bridge" is missing from order here
        // and only the last entry is compared. Reaching "shell" proves that the bridge declined.
        steps.bridge = mcp::bridge::main_with;
        EXPECT_EQ(app::start(args, steps), 0);
        EXPECT_EQ(r.order.back(), "shell");
    }
}

}  // namespace
