// The agent socket server on a socket in a private folder, against a stand-in agent manager:
// driven by the real bridge program and by a raw client for the lines a bridge never writes.
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "mcp/server/listen.h"
#include "mcp/server/serve.h"
#include "server_support.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using mcp::server::Server;
using server_test::Child;
using server_test::json;
using server_test::Raw;
using server_test::Stub;
using Calls = std::vector<Stub::Seen>;
using Events = std::vector<std::string>;

constexpr const char* kVersion = "7.7.7";

std::string call_line(uint64_t id, const std::string& tool, const json& progress = nullptr) {
    return json{{"id", id},
                {"call", tool},
                {"args", json::object()},
                {"client", {{"name", "raw"}, {"version", "1"}, {"cwd", "/claimed"}}},
                {"progress", progress}}
        .dump();
}

std::string result_line(uint64_t id, const std::string& tool) {
    return json{{"id", id}, {"result", {{"content", {{{"text", tool}, {"type", "text"}}}}}}}.dump();
}

bool has(const Events& events, const std::string& e) {
    return std::find(events.begin(), events.end(), e) != events.end();
}

class AgentServer : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        // mkdtemp makes the folder 0700: a private runtime folder of this user.
        socket_ = dir_.sub("app.halvane.desktop.mcp");
        elsewhere_ = dir_.sub("elsewhere");
        fs::create_directory(elsewhere_);
        start();
    }
    void TearDown() override {
        if (server_) server_->stop();
        server_.reset();
        EXPECT_TRUE(pool_.drain()) << "a connection or a call never ended";
    }
    void start() {
        std::error_code ec;
        server_ = Server::listen(pool_.executor(), socket_, kVersion, stub_, ec);
        ASSERT_TRUE(server_) << ec.message();
    }
    // The connection number of the stub's latest connection.
    uint64_t last_conn() {
        const auto opened = stub_->opened();
        return opened.empty() ? 0 : opened.back();
    }

    server_test::Pool pool_;
    test_support::TempDir dir_;
    std::shared_ptr<Stub> stub_ = std::make_shared<Stub>(pool_.executor());
    std::string socket_;
    std::string elsewhere_;
    std::optional<Server> server_;
};

TEST_F(AgentServer, BridgeCallsComeBackInTheOrderTheyFinish) {
    Child bridge({server_test::bridge_program(), "--mcp"}, socket_, elsewhere_);
    ASSERT_TRUE(bridge.ok());
    ASSERT_TRUE(bridge.handshake("codex-test"));
    ASSERT_TRUE(bridge.call(2, "slow"));
    ASSERT_TRUE(bridge.call(3, "fast", "tok"));

    const auto progress = bridge.next();
    ASSERT_TRUE(progress);
    EXPECT_EQ((*progress)["method"], "notifications/progress");
    EXPECT_EQ((*progress)["params"]["progressToken"], "tok");
    const auto fast = bridge.next();
    ASSERT_TRUE(fast);
    EXPECT_EQ((*fast)["id"], 3);
    EXPECT_EQ((*fast)["result"]["content"][0]["text"], "fast");

    // A cancel reaches the running call's flag; the call still runs to its end.
    ASSERT_TRUE(bridge.send({{"jsonrpc", "2.0"},
                             {"method", "notifications/cancelled"},
                             {"params", {{"requestId", 2}}}}));
    ASSERT_TRUE(stub_->wait(
        [](const Calls& c, const Events&) { return c.size() == 2 && c[0].cancel->load(); }));
    stub_->release();
    ASSERT_TRUE(stub_->wait([](const Calls& c, const Events&) { return c[0].finished; }));

    const Calls calls = stub_->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].tool, "slow");
    EXPECT_FALSE(calls[1].cancel->load());
    const mcp::sessions::Caller want{"codex-test",
                                     "9.9",
                                     fs::read_symlink("/proc/self/exe").string(),
                                     fs::current_path().string(),
                                     last_conn(),
                                     false};
    EXPECT_EQ(calls[0].caller, want);
    EXPECT_EQ(calls[1].caller, want);
}

// The one-shot command line's name gives way to the agent that started it; the folder is always
// the one the system reports for the bridge's parent, never the bridge's own.
TEST_F(AgentServer, CliCallerTakesTheAgentsNameAndThePeersFolder) {
    const fs::path base = fs::canonical(dir_.path());
    fs::create_directories(base / "bin");
    fs::create_directories(base / "work");
    fs::copy_file("/bin/sh", base / "bin/claude");
    fs::permissions(base / "bin/claude", fs::perms::owner_all);
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        std::string cwd;
        mcp::sessions::Caller want;
    };
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const Case cases[] = {
        {"started by this program",
         {server_test::bridge_program(), "--mcp"},
         elsewhere_,
         {"halvane-cli", "9.9", self, fs::current_path().string(), 0, true}},
        // The shell stays the bridge's parent; the bridge itself runs in another folder.
        {"started by an agent",
         {(base / "bin/claude").string(), "-c",
          "(cd \"$1\" && exec \"$0\" --mcp); :", server_test::bridge_program(), elsewhere_},
         (base / "work").string(),
         {"claude-code", "9.9", (base / "bin/claude").string(), (base / "work").string(), 0, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = stub_->calls().size();
        Child bridge(c.argv, socket_, c.cwd);
        ASSERT_TRUE(bridge.ok());
        ASSERT_TRUE(bridge.handshake("halvane-cli"));
        ASSERT_TRUE(bridge.call(2, "fast"));
        const auto got = bridge.next();
        ASSERT_TRUE(got);
        EXPECT_EQ((*got)["id"], 2);
        const Calls calls = stub_->calls();
        ASSERT_EQ(calls.size(), before + 1);
        mcp::sessions::Caller want = c.want;
        want.conn = last_conn();
        EXPECT_EQ(calls.back().caller, want);
    }
}

TEST_F(AgentServer, ClosingMidCallTellsAtOnceAndTheCallStillFinishes) {
    Child bridge({server_test::bridge_program(), "--mcp"}, socket_, elsewhere_);
    ASSERT_TRUE(bridge.handshake("codex-test"));
    ASSERT_TRUE(bridge.call(2, "slow"));
    ASSERT_TRUE(stub_->wait([](const Calls& c, const Events&) { return c.size() == 1; }));
    const std::string closed = "closed " + std::to_string(last_conn());
    bridge.kill_now();
    ASSERT_TRUE(stub_->wait([&](const Calls&, const Events& e) { return has(e, closed); }));
    EXPECT_FALSE(stub_->calls()[0].finished);
    stub_->release();
    EXPECT_TRUE(stub_->wait([](const Calls& c, const Events&) { return c[0].finished; }));
}

TEST_F(AgentServer, AnswersRawLinesByTheRules) {
    Raw raw(socket_);
    ASSERT_TRUE(raw.ok());
    // All at once, before reading anything: the hello still comes first.
    ASSERT_TRUE(raw.send(call_line(5, "slow") +
                         "\n\n42\n{\"cancel\":\"5\"}\r\n{\"cancel\":5}\n{\"cancel\":99}\n[1,2\n"));
    EXPECT_EQ(raw.line(), json({{"halvane", 1}, {"version", kVersion}}).dump());
    for (int i = 0; i < 4; ++i) EXPECT_EQ(raw.line(), R"({"error":"not a call"})") << i;
    ASSERT_TRUE(stub_->wait(
        [](const Calls& c, const Events&) { return c.size() == 1 && c[0].cancel->load(); }));
    const Calls calls = stub_->calls();
    EXPECT_EQ(calls[0].caller.name, "raw");
    // This program is the peer: the folder is its parent's (which a test runner may change while
    // it runs, so only the claimed one is ruled out here; the bridge cases check the folder
    // itself).
    EXPECT_NE(calls[0].caller.cwd, std::optional<std::string>("/claimed"));
    // Nothing answered the cancels: the next line is the call's own result.
    stub_->release();
    EXPECT_EQ(raw.line(), result_line(5, "slow"));

    // A cancel after the result does nothing; progress lines precede their call's result.
    ASSERT_TRUE(raw.send("{\"cancel\":5}\n" + call_line(6, "fast", 0) + "\n"));
    EXPECT_EQ(raw.line(), R"({"progress":0,"done":1,"total":2,"message":"half"})");
    EXPECT_EQ(raw.line(), result_line(6, "fast"));
    // A last line without a line feed is still a line.
    ASSERT_TRUE(raw.send(call_line(7, "fast")));
    raw.finish();
    EXPECT_EQ(raw.line(), result_line(7, "fast"));
    EXPECT_TRUE(raw.ends());
}

TEST_F(AgentServer, ACancelReachesEveryCallWithItsIdAfterAnotherFinished) {
    Raw raw(socket_);
    ASSERT_TRUE(raw.ok());
    // The fast call ends first; the slow one with the same id must still hear the cancel.
    ASSERT_TRUE(raw.send(call_line(8, "slow") + "\n" + call_line(8, "fast") + "\n"));
    EXPECT_EQ(raw.line(), json({{"halvane", 1}, {"version", kVersion}}).dump());
    EXPECT_EQ(raw.line(), result_line(8, "fast"));
    ASSERT_TRUE(raw.send("{\"cancel\":8}\n"));
    ASSERT_TRUE(stub_->wait(
        [](const Calls& c, const Events&) { return c.size() == 2 && c[0].cancel->load(); }));
    stub_->release();
    EXPECT_EQ(raw.line(), result_line(8, "slow"));
}

TEST_F(AgentServer, InvalidUtf8EndsTheReading) {
    Raw raw(socket_);
    ASSERT_TRUE(raw.ok());
    ASSERT_TRUE(raw.send("{\"x\":\"\xff\"}\n" + call_line(1, "fast") + "\n"));
    EXPECT_EQ(raw.line(), json({{"halvane", 1}, {"version", kVersion}}).dump());
    EXPECT_TRUE(raw.ends());
    const std::string closed = "closed " + std::to_string(last_conn());
    EXPECT_TRUE(stub_->wait([&](const Calls&, const Events& e) { return has(e, closed); }));
    EXPECT_TRUE(stub_->calls().empty());
}

// Connects as user and group 65534 in a forked child; its exit status is 0 when the connection
// was closed without a byte, 1 when bytes came, 2 when it could not connect.
int connect_as_nobody(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), std::min(path.size(), sizeof addr.sun_path - 1));
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0) {
            ::_exit(3);
        }
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) ::_exit(2);
        char buf[64];
        ssize_t n;
        do {
            n = ::read(fd, buf, sizeof buf);
        } while (n < 0 && errno == EINTR);
        ::_exit(n == 0 ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Numbers go to served connections only, in order, across a stop and a new start; a connection
// open when the server stops goes on.
TEST_F(AgentServer, NumbersServedConnectionsAndRefusesOtherUsers) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    const bool first_in_process = Stub::opened_in_process() == 0;
    Raw a(socket_);
    ASSERT_TRUE(a.line());
    // The test opens the folder and the socket to everybody; the server still refuses the stranger.
    fs::permissions(dir_.path(), fs::perms::all);
    fs::permissions(socket_, fs::perms::owner_read | fs::perms::owner_write |
                                 fs::perms::group_read | fs::perms::group_write |
                                 fs::perms::others_read | fs::perms::others_write);
    EXPECT_EQ(connect_as_nobody(socket_), 0);

    server_->stop();
    EXPECT_FALSE(fs::exists(socket_));
    EXPECT_FALSE(Raw(socket_).ok());
    start();
    Raw b(socket_);
    ASSERT_TRUE(b.line());
    const auto opened = stub_->opened();
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[1], opened[0] + 1);
    if (first_in_process) {
        EXPECT_EQ(opened[0], 1u);
    }

    ASSERT_TRUE(a.send(call_line(1, "fast") + "\n"));
    EXPECT_EQ(a.line(), result_line(1, "fast"));
}

TEST_F(AgentServer, ListensPrivatelyAndLeavesALaterServersSocket) {
    struct stat st {};
    ASSERT_EQ(::lstat(socket_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // A second server at the same path takes it over; stopping the first leaves the second's file.
    std::error_code ec;
    auto second = Server::listen(pool_.executor(), socket_, "8.8.8", stub_, ec);
    ASSERT_TRUE(second) << ec.message();
    server_->stop();
    server_.reset();
    Raw raw(socket_);
    ASSERT_TRUE(raw.ok());
    EXPECT_EQ(raw.line(), json({{"halvane", 1}, {"version", "8.8.8"}}).dump());
    raw.close();
    second->stop();
    EXPECT_FALSE(fs::exists(socket_));

    // A stale file is replaced; a path too long for a socket address fails.
    std::ofstream(dir_.sub("stale")) << "x";
    auto stale = Server::listen(pool_.executor(), dir_.sub("stale"), kVersion, stub_, ec);
    EXPECT_TRUE(stale) << ec.message();
    EXPECT_FALSE(
        Server::listen(pool_.executor(), dir_.sub(std::string(120, 'p')), kVersion, stub_, ec));
    EXPECT_EQ(ec, std::make_error_code(std::errc::filename_too_long));
}

TEST(AgentServerCaller, NamesAndFoldersComeFromThePeer) {
    using mcp::sessions::Caller;
    using mcp::wire::ClientLine;
    struct Case {
        const char* name;
        ClientLine client;
        mcp::server::PeerFacts facts;
        Caller want;
    };
    const Case cases[] = {
        {"plain client",
         {"codex", "1", "/claimed"},
         {"/usr/bin/codex", "/p", "codex"},
         {"codex", "1", "/usr/bin/codex", "/p", 4, false}},
        {"cli under an agent",
         {"halvane-cli", "2", "/claimed"},
         {"/usr/bin/bash", std::nullopt, "cursor"},
         {"cursor", "2", "/usr/bin/bash", std::nullopt, 4, true}},
        {"cli alone",
         {"halvane-cli", "2", std::nullopt},
         {"/usr/bin/bash", "/w", std::nullopt},
         {"halvane-cli", "2", "/usr/bin/bash", "/w", 4, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mcp::server::caller_of(c.client, c.facts, 4), c.want);
    }
}

}  // namespace
