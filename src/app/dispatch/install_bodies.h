#pragma once
// The AI client installer's commands: the client list, a connect's preview, connect, disconnect
// (each a blocking-pool task, since they read files and may start login shells and tools) and
// the configuration snippet for other clients.
#include <boost/asio/awaitable.hpp>

#include "app/dispatch/call.h"

namespace app::dispatch {

boost::asio::awaitable<Result> mcp_clients(Call call);
boost::asio::awaitable<Result> mcp_install_preview(Call call);
boost::asio::awaitable<Result> mcp_install(Call call);
boost::asio::awaitable<Result> mcp_uninstall(Call call);
Result mcp_snippet(Call& call);

}  // namespace app::dispatch
