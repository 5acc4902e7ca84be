// Connecting to the application: permission, the alive check, the hidden launch and its wait, on
// virtual time.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <functional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "mcp/bridge/env.h"

namespace {

using mcp::bridge::Env;
using mcp::bridge::Fd;
using mcp::bridge::Ports;

// A world where connecting answers from a script and time moves only by sleeping.
class FakePorts final : public Ports {
public:
    // Depends on virtual time, so a case can let connecting start to work, or change its failure,
    // at a chosen moment.
    std::function<Try(uint64_t now_us)> answer = [](uint64_t) { return Try::Failed; };
    std::function<bool(uint64_t now_us)> up = [](uint64_t) { return false; };
    // Starts at 0, so the time read after a call is the time that call spent.
    base::ManualClock clock{0};
    int attempts = 0;

    // The path is ignored. Ok alone comes with a descriptor; other results carry an empty Fd.
    Attempt connect(const std::string&) override {
        ++attempts;
        const Try how = answer(clock.now_us());
        if (how != Try::Ok) return {how, Fd()};
        int sv[2];
        // A real socket pair gives the Fd a valid open descriptor. EXPECT is used because an
        // ASSERT cannot stand in a function that returns a value.
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        ::close(sv[1]);
        return {how, Fd(sv[0])};
    }
    bool alive(const std::string&) override { return up(clock.now_us()); }
    uint64_t now_us() override { return clock.now_us(); }
    // Returns at once, so a 20 second wait costs no real time. A wait loop has to sleep through
    // this call, or its deadline would not come.
    void sleep_us(uint64_t us) override { clock.advance_us(us); }
};

// Turns both outcomes into one string, so that a row can expect a connection or an error text in
// the same column.
std::string message(const nlohmann::json& failed) {
    return failed.is_null() ? "<connected>" : failed["structuredContent"]["message"].get<std::string>();
}

constexpr const char* kStranger = "Halvane's channel was opened by another program; ask the user to restart Halvane";
constexpr const char* kOff =
    "AI agents are turned off in Halvane; ask the user to turn them on: Settings → AI agents («Настройки → ИИ-агенты»)";
constexpr const char* kNotRunning = "Halvane is not running and could not be started; ask the user to open Halvane and sign in";
constexpr const char* kNotListening =
    "Halvane is running but AI agents are turned off (or the user is not signed in); ask the user to open Halvane → Settings → AI agents";

struct Case {
    const char* name;
    std::function<Ports::Try(uint64_t)> answer;
    std::function<bool(uint64_t)> up;
    bool launches;
    const char* want;
    int launched;         // launcher calls
    uint64_t elapsed_us;  // virtual time spent
};

TEST(BridgeConnect, FollowsTheLaunchAndRetryRules) {
    using T = Ports::Try;
    const auto never = [](uint64_t) { return false; };
    const auto always = [](uint64_t) { return true; };
    // A process alive before the launch gives kOff and no launch; one that comes alive after it
    // but does not accept gives kNotListening at 18.2 s, where no process at all gives kNotRunning
    // at 20 s. Denied at the first attempt ends the call at time 0, even in the row where
    // connecting would work 1 s later. A Stranger met at 1 s ends the wait there, after one
    // launch.
    const std::vector<Case> cases = {
        {"listening", [](uint64_t) { return T::Ok; }, never, true, "<connected>", 0, 0},
        {"no permission", [](uint64_t) { return T::Denied; }, always, true, kStranger, 0, 0},
        {"served by another user", [](uint64_t) { return T::Stranger; }, never, true, kStranger, 0, 0},
        {"alive but not listening: nothing launched", [](uint64_t) { return T::Failed; }, always, true, kOff, 0, 0},
        {"launcher fails", [](uint64_t) { return T::Failed; }, never, false, kNotRunning, 1, 0},
        {"launch comes up after 3 s", [](uint64_t t) { return t >= 3'000'000 ? T::Ok : T::Failed; },
         [](uint64_t t) { return t >= 2'000'000; }, true, "<connected>", 1, 3'000'000},
        {"launch never comes up: the whole 20 s", [](uint64_t) { return T::Failed; }, never, true, kNotRunning, 1,
         20'000'000},
        {"process up but never listening: gives up 2 s early",
         [](uint64_t) { return T::Failed; }, [](uint64_t t) { return t >= 1'000'000; }, true, kNotListening, 1,
         18'200'000},
        {"denied while waiting is retried", [](uint64_t t) { return t >= 1'000'000 ? T::Ok : T::Denied; }, never, true,
         kStranger, 0, 0},
        {"a stranger met while waiting", [](uint64_t t) { return t >= 1'000'000 ? T::Stranger : T::Failed; }, never, true,
         kStranger, 1, 1'000'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // New for each case: a clock carried over would add the previous case's time to
        // elapsed_us.
        FakePorts ports;
        ports.answer = c.answer;
        ports.up = c.up;
        int launched = 0;
        Env env;
        env.socket_path = "/s";
        env.marker_path = "/m";
        // Counts the call even when the launch is to fail, so that row expects one launch and no
        // time spent.
        env.launcher = [&] {
            ++launched;
            return c.launches;
        };
        auto got = mcp::bridge::connect(env, ports);
        EXPECT_EQ(message(got.failed), c.want);
        // Exactly one of the two is set: a descriptor on success, an error object otherwise.
        EXPECT_EQ(static_cast<bool>(got.fd), got.failed.is_null());
        if (!got.failed.is_null()) {
            // The error code is the same for all these failures; the message is what tells them
            // apart.
            EXPECT_EQ(got.failed["structuredContent"]["error"], "disabled");
            EXPECT_EQ(got.failed["isError"], true);
        }
        EXPECT_EQ(launched, c.launched);
        EXPECT_EQ(ports.clock.now_us(), c.elapsed_us);
    }
}

}  // namespace
