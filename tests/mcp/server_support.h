#pragma once
// Pieces of the socket server's tests: a stand-in agent manager, a raw socket client, the real
// bridge program as a child process, and a thread pool that must end by itself.
#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "mcp/bridge/fd.h"
#include "mcp/lines.h"
#include "mcp/server/handler.h"

namespace server_test {

using nlohmann::json;

// Every wait of these tests is for real input or output; this bounds it.
inline constexpr int kWaitMs = 10'000;

// The agent manager's stand-in. A call answers with its tool name; a call named "slow" first waits
// for one release(); a call with a progress reporter reports (1, 2, "half") before it ends.
class Stub final : public mcp::server::Handler {
  public:
    struct Seen {
        mcp::sessions::Caller caller;
        std::string tool;
        json args;
        mcp::sessions::CancelFlag cancel;
        bool finished = false;
    };

    explicit Stub(const boost::asio::any_io_executor& ex) : gate_(ex, 64) {}

    boost::asio::awaitable<json> call(mcp::sessions::Caller caller, std::string tool, json args,
                                      mcp::sessions::CancelFlag cancel,
                                      mcp::sessions::Progress progress) override;
    void conn_open(uint64_t conn) override { note("open", conn); }
    void conn_closed(uint64_t conn) override { note("closed", conn); }

    // Lets one waiting (or the next) slow call go on.
    void release() { gate_.try_send(boost::system::error_code()); }

    // Waits until `ready` holds over the calls and the connection events ("open N", "closed N").
    bool wait(const std::function<bool(const std::vector<Seen>&, const std::vector<std::string>&)>&
                  ready);
    std::vector<Seen> calls();
    std::vector<std::string> events();
    // The connection numbers opened, in order.
    std::vector<uint64_t> opened();

    // How many connections all stubs of this process were told of.
    static uint64_t opened_in_process();

  private:
    void note(const char* what, uint64_t conn);

    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Seen> calls_;
    std::vector<std::string> events_;
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> gate_;
};

// A client speaking the socket's lines directly.
class Raw {
  public:
    // Connects to `path`; check ok().
    explicit Raw(const std::string& path);
    bool ok() const { return static_cast<bool>(fd_); }
    bool send(std::string_view bytes);
    // The next line, or nothing at the end of the stream or after kWaitMs.
    std::optional<std::string> line();
    // True when the stream ends (or breaks) before any further byte comes.
    bool ends();
    // Ends the client's writing; its reading goes on.
    void finish();
    void close() { fd_.reset(); }

  private:
    mcp::bridge::Fd fd_;
    mcp::LineBuffer buf_{true};
    bool ended_ = false;
};

// `brellix-desktop --mcp` (or `argv` as given), with its standard input and output on pipes and
// HALVANE_MCP_SOCKET set to `socket`. `cwd` is its working folder.
class Child {
  public:
    Child(const std::vector<std::string>& argv, const std::string& socket, const std::string& cwd);
    ~Child();
    bool ok() const { return pid_ > 0; }
    bool send(const json& message);
    // The next JSON line of its output, or nothing at the end or after kWaitMs.
    std::optional<json> next();
    void kill_now();

    // The MCP handshake as client `name`.
    bool handshake(const std::string& name);
    // A tools/call request with this id; `token` adds a progress token.
    bool call(int id, const std::string& tool, std::optional<json> token = std::nullopt);

  private:
    pid_t pid_ = -1;
    mcp::bridge::Fd in_;
    mcp::bridge::Fd out_;
    mcp::LineBuffer buf_{false};
};

// A pool of two threads running an io_context until its work is done.
class Pool {
  public:
    Pool();
    ~Pool();  // waits for all work to end (bounded), then stops
    boost::asio::any_io_executor executor() { return io_.get_executor(); }

    // Gives up the pool's own work; true when the threads then end within kWaitMs.
    bool drain();

  private:
    boost::asio::io_context io_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
    std::vector<std::thread> threads_;
    std::mutex mu_;
    std::condition_variable cv_;
    int running_ = 0;
};

// The path of the bridge program under test.
std::string bridge_program();

}  // namespace server_test
