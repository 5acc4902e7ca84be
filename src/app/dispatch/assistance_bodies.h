#pragma once
// Remote help's commands that need no session: whether the service offers it.
#include <boost/asio/awaitable.hpp>

#include "app/dispatch/call.h"

namespace app::dispatch {

// {"available", "ttl_seconds"} from the configured service ({"available": false} without one),
// or the bare failure code.
boost::asio::awaitable<Result> assistance_capabilities(Call call);

}  // namespace app::dispatch
