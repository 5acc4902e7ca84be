// The bridge's main loop and reader against a stand-in application on a socket pair.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "mcp/bridge/stdio.h"
#include "mcp/wire.h"

namespace {

using mcp::bridge::Env;
using mcp::bridge::Fd;
using mcp::bridge::Ports;
using nlohmann::json;

// Collects what the loop writes for the client. Lines arrive from the loop's reader while the test
// goes on, so the mutex guards the list and the condition variable wakes a test waiting in at().
class Captured final : public mcp::bridge::Output {
public:
    void line(std::string_view text) override {
        std::lock_guard lock(mu_);
        // The view is copied, as the caller's text need not outlive this call.
        lines_.emplace_back(text);
        cv_.notify_all();
    }
    // The n-th line (from 0), waiting for it; a guard keeps a broken bridge from hanging the test.
    json at(std::size_t n) {
        std::unique_lock lock(mu_);
        if (!cv_.wait_for(lock, std::chrono::seconds(10), [&] { return lines_.size() > n; })) return "<none>";
        return json::parse(lines_[n]);
    }
    std::size_t size() {
        std::lock_guard lock(mu_);
        return lines_.size();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
};

// Each connect hands out one end of a fresh socket pair and keeps the other as the application.
class PairPorts final : public Ports {
public:
    // The application's ends in order of connection. Resetting one closes it, which is how a test
    // makes the application go away.
    std::vector<Fd> apps;
    bool refuse = false;
    Attempt connect(const std::string&) override {
        if (refuse) return {Try::Failed, Fd()};
        int sv[2];
        // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void.
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        apps.emplace_back(sv[1]);
        return {Try::Ok, Fd(sv[0])};
    }
    bool alive(const std::string&) override { return false; }
    uint64_t now_us() override { return 0; }
    void sleep_us(uint64_t) override {}
};

Env env() {
    Env e;
    e.version = "9.9.9";
    // Reports that nothing was started, so a refused connection ends in an error answer and no
    // real application is launched.
    e.launcher = [] { return false; };
    return e;
}

// A tools/call request as the client sends it. The id goes through dump, so 1 stays a number and
// "x" gets its quotes. extra_meta is pasted raw behind the protocol version inside _meta, so it
// must begin with a comma.
std::string call(const json& id, const std::string& extra_meta = "") {
    return R"({"jsonrpc":"2.0","method":"tools/call","id":)" + id.dump() +
           R"(,"params":{"name":"act","arguments":{"a":1},"_meta":{"io.modelcontextprotocol/protocolVersion":"2025-06-18")" +
           extra_meta + "}}}";
}

// The end of the stream becomes the string "<end>", which equals none of the objects the tests
// expect.
json app_reads(mcp::bridge::LineReader& r) {
    auto line = r.next();
    return line ? json::parse(*line) : json("<end>");
}

// Messages are split at newlines, so the one added here is what completes the line for the reader.
void app_writes(const Fd& app, const std::string& line) { ASSERT_TRUE(mcp::bridge::write_all(app.get(), line + "\n")); }

std::string message(const json& line) { return line["result"]["structuredContent"]["message"]; }

TEST(BridgeLoop, ForwardsCallsProgressAndCancels) {
    PairPorts ports;
    Captured out;
    mcp::bridge::Loop loop(env(), ports, out);
    loop.line(call(1, R"(,"progressToken":1)"));
    ASSERT_EQ(ports.apps.size(), 1u);
    mcp::bridge::LineReader app(ports.apps[0].get(), true);
    const json first = app_reads(app);
    EXPECT_EQ(first["id"], 1);
    EXPECT_EQ(first["call"], "act");
    EXPECT_EQ(first["args"], json({{"a", 1}}));
    EXPECT_EQ(first["client"]["name"], "");
    EXPECT_TRUE(first["client"].contains("cwd"));
    EXPECT_EQ(first["progress"], 1);

    loop.line(call(1));  // the same JSON-RPC id again: the later call owns it
    // The application sees the bridge's own count, not the client's ids: both calls have JSON-RPC
    // id 1 but go out as 1 and 2. That is why the cancel for request 1 below arrives as cancel 2.
    EXPECT_EQ(app_reads(app)["id"], 2);
    loop.line(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})");
    EXPECT_EQ(app_reads(app), json({{"cancel", 2}}));
    // The string "1" is another id than the number 1 and matches no call. That the next line read
    // is call 3 proves nothing was sent in between.
    loop.line(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"1"}})");
    loop.line(call("x"));
    EXPECT_EQ(app_reads(app)["id"], 3) << "a cancel for an id never seen sends nothing";

    // The application's version may differ from the bridge's "9.9.9"; it is the number under
    // "halvane" that ends a connection when it is another one.
    app_writes(ports.apps[0], R"({"halvane":1,"version":"app"})");
    // The token was the integer 1, so neither the string "1" nor the float 1.0 belongs to it. Both
    // are dropped, which shows in "half" being the first line out.
    app_writes(ports.apps[0], R"({"progress":"1","done":1,"total":null,"message":"text token"})");
    app_writes(ports.apps[0], R"({"progress":1.0,"done":1,"total":null,"message":"float token"})");
    app_writes(ports.apps[0], R"({"progress":1,"done":2,"total":5,"message":"half"})");
    app_writes(ports.apps[0], R"({"id":99,"result":"nobody waits"})");
    // The answer to the bridge's id 2 goes out under the client's id 1.
    app_writes(ports.apps[0], R"({"id":2,"result":{"isError":false}})");
    EXPECT_EQ(out.at(0), json::parse(R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"message":"half","progress":2,"progressToken":1,"total":5}})"));
    EXPECT_EQ(out.at(1), json::parse(R"({"id":1,"jsonrpc":"2.0","result":{"isError":false}})"));
    // Of the calls 1, 2 and 3 only 2 was answered. Call 1 still counts, although a later call took
    // over its JSON-RPC id.
    EXPECT_EQ(loop.shared().pending_count(), 2u);

    // The application goes: both calls still pending hear why.
    ports.apps[0].reset();
    const std::string closed = "Halvane closed the connection (it quit, was updated or AI agents were turned off); call again, or ask the user to restart the AI client";
    EXPECT_EQ(message(out.at(2)), closed);
    EXPECT_EQ(message(out.at(3)), closed);
    EXPECT_EQ(out.at(2)["result"]["structuredContent"]["error"], "session_closed");

    // The loop still holds the dead connection, so this write fails. The call has already taken id
    // 4 and is answered with an error; the next one connects anew and goes out as 5.
    loop.line(call(7));
    EXPECT_EQ(message(out.at(4)), "Halvane closed the connection; call again");
    loop.line(call(8));
    ASSERT_EQ(ports.apps.size(), 2u) << "the call after a failed write connects again";
    mcp::bridge::LineReader again(ports.apps[1].get(), true);
    EXPECT_EQ(app_reads(again)["id"], 5) << "ids go on across connections, the failed write's included";
}

TEST(BridgeLoop, AnotherGenerationEndsTheConnection) {
    PairPorts ports;
    Captured out;
    mcp::bridge::Loop loop(env(), ports, out);
    loop.line(call(1));
    // The greeting carries 2 where the loop accepted 1 before, so the call already pending is
    // answered with session_closed.
    app_writes(ports.apps[0], R"({"halvane":2,"version":"future"})");
    EXPECT_EQ(out.at(0)["result"]["structuredContent"]["error"], "session_closed");
    // The bridge shut the socket down, so the next write fails instead of waiting forever.
    loop.line(call(2));
    EXPECT_EQ(message(out.at(1)), "Halvane closed the connection; call again");
}

TEST(BridgeLoop, FailedConnectAnswersInTheRequestsShape) {
    PairPorts ports;
    ports.refuse = true;
    Captured out;
    mcp::bridge::Loop loop(env(), ports, out);
    // The protocol version in the request's _meta shapes the answer: here the result carries a
    // resultType.
    loop.line(R"({"jsonrpc":"2.0","id":"n","method":"tools/call","params":{"name":"act","_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28"}}})");
    const json got = out.at(0);
    EXPECT_EQ(got["id"], "n");
    EXPECT_EQ(got["result"]["resultType"], "complete");
    EXPECT_EQ(got["result"]["isError"], true);
    EXPECT_EQ(message(got), "Halvane is not running and could not be started; ask the user to open Halvane and sign in");
    ports.refuse = false;
    loop.line(call(2));
    mcp::bridge::LineReader app(ports.apps[0].get(), true);
    EXPECT_EQ(app_reads(app)["id"], 1) << "a call that never got a connection takes no id";
}

TEST(BridgeDrain, WaitsForPendingCallsAtMostSixtySeconds) {
    struct Case {
        const char* name;
        // With 0 the first look finds nothing pending, so drain must return without sleeping at
        // all.
        int answered_after;  // waits until nothing is pending; -1 never
        uint64_t want_us;
    };
    for (const Case c : {Case{"nothing pending", 0, 0}, Case{"answered after 3 waits", 3, 300'000},
                         Case{"never answered", -1, 60'000'000}}) {
        SCOPED_TRACE(c.name);
        // Time moves only when drain sleeps, so the sixty seconds pass at once and the total slept
        // can be compared exactly. Three waits make 300'000 us, that is 100'000 us a wait, and the
        // limit is met without overshooting.
        base::ManualClock clock(0);
        int waits = 0;
        mcp::bridge::drain(
            60'000'000, [&]() -> std::size_t { return c.answered_after >= 0 && waits >= c.answered_after ? 0 : 2; },
            [&] { return clock.now_us(); },
            [&](uint64_t us) {
                ++waits;
                clock.advance_us(us);
            });
        EXPECT_EQ(clock.now_us(), c.want_us);
    }
}

}  // namespace
