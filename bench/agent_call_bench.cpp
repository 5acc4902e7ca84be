// 2,000 "list_computers" calls of an approved client over one bridge connection, answered by the
// agent manager (100 computers in the catalogue, all with AI access), against the same socket
// server and bridge with a stand-in handler answering a result of the same size, in the same run.
// Prints p50 and p99 of each and the ratio of the p50s (goal: at most 1.5).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "mcp/server/listen.h"
#include "mcp/sessions/agents.h"
#include "mcp/server_support.h"
#include "support/scripted_agent_engine.h"

namespace {

using nlohmann::json;
constexpr int kCalls = 2000;

// Remembers the approval the first call raises.
struct BenchHooks final : mcp::sessions::Hooks {
    std::promise<std::string> asked;
    std::once_flag once;
    void open(uint64_t, const std::string&, const std::string&) override {}
    void close(const std::string&) override {}
    void approve(const std::string& id, const std::string&, const std::string&,
                 const std::string&) override {
        std::call_once(once, [&] { asked.set_value(id); });
    }
    void session(const std::string&, const std::optional<std::string>&, const std::string&,
                 const std::optional<std::string>&) override {}
    void changed() override {}
};

// Answers every call with the same result.
struct StandIn final : mcp::server::Handler {
    json answer;
    boost::asio::awaitable<json> call(mcp::sessions::Caller, std::string, json,
                                      mcp::sessions::CancelFlag, mcp::sessions::Progress) override {
        co_return answer;
    }
    void conn_open(uint64_t) override {}
    void conn_closed(uint64_t) override {}
};

struct Figures {
    double p50_us = 0, p99_us = 0;
};

// Calls over one bridge and the latency of each; the first call (the approval) is not counted.
Figures measure(const std::string& socket, const std::function<void()>& after_first) {
    server_test::Child bridge({server_test::bridge_program(), "--mcp"}, socket, "/");
    if (!bridge.ok() || !bridge.handshake("agent-bench")) {
        std::fprintf(stderr, "the bridge did not start\n");
        std::exit(1);
    }
    bridge.call(1, "list_computers");
    after_first();
    if (!bridge.next()) std::exit(1);
    std::vector<double> us;
    for (int i = 0; i < kCalls; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        bridge.call(i + 2, "list_computers");
        const auto line = bridge.next();
        if (!line || (*line)["result"]["isError"] != false) {
            std::fprintf(stderr, "call %d failed\n", i);
            std::exit(1);
        }
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[us.size() * 99 / 100]};
}

}  // namespace

int main() {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / fmt::format("halvane-agent-call-bench-{}", getpid());
    fs::create_directories(dir);
    server_test::Pool pool;

    auto hooks = std::make_shared<BenchHooks>();
    auto agents = mcp::sessions::Agents::create(
        {dir / "mcp", dir / "home", dir / "logs", dir / "Downloads", "1",
         std::make_shared<testsupport::ScriptedAgentEngine>(), hooks, nullptr, {}, {}, {}, dir / "cache"});
    std::vector<mcp::sessions::CatalogEntry> list;
    for (int i = 0; i < 100; ++i) {
        list.push_back({fmt::format("computer-{:03}", i), fmt::format("Computer {}", i), "linux"});
        agents->policy.lock()->set_access(list.back().id, true);
    }
    agents->policy.lock()->enabled = true;
    agents->set_catalog(list);

    std::error_code error;
    const std::string real_socket = (dir / "agents.sock").string();
    auto real = mcp::server::Server::listen(pool.executor(), real_socket, "1", agents, error);
    const Figures manager = measure(real_socket, [&] {
        agents->answer_approval(hooks->asked.get_future().get(), mcp::sessions::Answer::Always);
    });

    auto stand_in = std::make_shared<StandIn>();
    stand_in->answer = boost::asio::co_spawn(pool.executor(), agents->list_computers({}),
                                             boost::asio::use_future)
                           .get();
    const std::string stand_in_socket = (dir / "stand-in.sock").string();
    auto other = mcp::server::Server::listen(pool.executor(), stand_in_socket, "1", stand_in, error);
    const Figures baseline = measure(stand_in_socket, [] {});

    std::printf("list_computers, %d calls, 100 computers\n", kCalls);
    std::printf("manager:  p50 %.0f us  p99 %.0f us\n", manager.p50_us, manager.p99_us);
    std::printf("stand-in: p50 %.0f us  p99 %.0f us\n", baseline.p50_us, baseline.p99_us);
    std::printf("p50 ratio %.2f (goal <= 1.5)\n", manager.p50_us / baseline.p50_us);
    real->stop();
    other->stop();
    real.reset();
    other.reset();
    agents.reset();
    pool.drain();
    fs::remove_all(dir);
    return 0;
}
