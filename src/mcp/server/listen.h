#pragma once
// The agent socket server: listens on the per-user Unix socket, lets in bridges of this user whose
// AI client it can identify, and serves each connection as a task of its own.
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include <boost/asio/any_io_executor.hpp>

#include "mcp/server/handler.h"

namespace mcp::server {

namespace detail {
struct Listener;
}

// Held by the owner while the server listens. Move-only.
class Server {
  public:
    // Removes whatever stands at `path`, binds a Unix stream socket there with mode 0600 and starts
    // listening on `executor` (any number of threads may run it). Nothing, and the system's error,
    // when binding (a path too long included), setting the mode or listening fails. Connections
    // already served outlive the Server.
    static std::optional<Server> listen(const boost::asio::any_io_executor& executor,
                                        const std::string& path, std::string version,
                                        std::shared_ptr<Handler> handler, std::error_code& error);
    // The same at the agent socket's own place, mcp::names::address (ENOENT when there is none).
    static std::optional<Server> listen(const boost::asio::any_io_executor& executor,
                                        std::string version, std::shared_ptr<Handler> handler,
                                        std::error_code& error);

    Server(Server&&) noexcept = default;
    Server& operator=(Server&&) noexcept;
    // Discarding the Server stops its listener too.
    ~Server();

    const std::string& path() const { return path_; }

    // Stops accepting and removes the socket file. Open connections go on.
    void stop();

  private:
    Server(std::string path, std::shared_ptr<detail::Listener> listener);
    void signal_stop();

    std::string path_;
    std::shared_ptr<detail::Listener> listener_;
};

// The peer check of an accepted connection: the facts of its bridge when the peer runs as this
// user and its parent program can be identified; nothing (refuse) otherwise. `accepted_at` is
// mcp::peer::platform::boot_ticks_now() taken right after accepting.
std::optional<PeerFacts> unix_peer(int socket_fd, uint64_t accepted_at);

}  // namespace mcp::server
