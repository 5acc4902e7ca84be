#pragma once
// The agent side as the application holds it: the one manager (set once, at start), the running
// socket server, and whether the last attempt to listen found the address taken.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "engine/native/async_lock.h"
#include "engine/native/view_shared.h"
#include "mcp/server/listen.h"
#include "mcp/sessions/agents.h"

namespace mcp {

class McpState {
  public:
    // `sink` is the engine's road to the manager: filled together with the manager.
    explicit McpState(std::shared_ptr<::engine::McpState> sink) : sink_(std::move(sink)) {}

    // The manager; null while the agent side has not started (or could not).
    std::shared_ptr<sessions::Agents> agents() const;
    // Fills the slot once; a later manager is dropped and the slot keeps its value.
    void set_agents(std::shared_ptr<sessions::Agents> agents);

    // The running server, none while not listening. Held across a whole listen or stop.
    ::engine::AsyncLocked<std::optional<server::Server>> server;
    std::atomic<bool> channel_taken{false};
    // Where the socket goes; empty: the agent socket's own place. Tests give a path of their own.
    std::string socket_path;
    // Runs the agent task, the socket server and its connections: threads of their own, so that
    // a bridge that stays connected never holds up the program's exit.
    boost::asio::any_io_executor executor() { return pool_.get_executor(); }

    // The program is going: the agent task ends, the server stops listening and connections
    // still open are dropped.
    void finish();
    std::atomic<bool> finishing{false};
    attempt::Notify finished;

  private:
    const std::shared_ptr<::engine::McpState> sink_;
    mutable std::mutex mu_;
    std::shared_ptr<sessions::Agents> agents_;
    boost::asio::thread_pool pool_{2};
};

// Binds the agent socket and starts the socket server, unless the agent side did not start or a
// server runs already. A failure is logged under "web" and leaves `channel_taken` set exactly for
// an address in use. Runs its waits on a strand of its own.
boost::asio::awaitable<void> listen(McpState& state);
// Stops the server if one runs and removes its socket file; connections already served go on.
boost::asio::awaitable<void> stop_listening(McpState& state);

// The status object with "channel": "taken" while the last listen found the address in use.
nlohmann::json with_channel(const McpState& state, nlohmann::json status);

// The status of an agent side that did not start.
nlohmann::json unsupported_status();

}  // namespace mcp
