#pragma once
// Serving one bridge connection: the hello first, then call and cancel lines in, each call run as a
// task of its own through the handler, and result, progress and error lines out, in the order they
// are queued.
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include "mcp/server/handler.h"
#include "mcp/sessions/caller.h"
#include "mcp/wire.h"

namespace mcp::server {

using Socket = boost::asio::local::stream_protocol::socket;

// The caller of one call line: the peer's path and working folder (the bridge's claimed "cwd" is
// not trusted); for the one-shot command line, the name of the agent that started it, if known.
sessions::Caller caller_of(const wire::ClientLine& client, const PeerFacts& facts, uint64_t conn);

// Takes the next connection number (1 for the process's first connection, never reused), tells
// the handler, and reads call lines until the bridge closes the connection; the calls and the
// writer run on as their own tasks and the connection closes once they are done. Reading ends at the end of the stream, a read error or a line that is not UTF-8; the
// handler hears of that at once. Calls, the writer and the connection's tasks run on the socket's
// executor.
boost::asio::awaitable<void> serve(Socket socket, PeerFacts facts, std::shared_ptr<Handler> handler,
                                   std::string version);

}  // namespace mcp::server
