#pragma once
// The two picture commands: the other computer's desktop background for an open view, and this
// computer's own; both wait on the blocking pool.
#include <boost/asio/awaitable.hpp>

#include "app/dispatch/call.h"

namespace app::dispatch {

boost::asio::awaitable<Result> engine_snapshot(Call call);
boost::asio::awaitable<Result> engine_own_wallpaper(Call call);

}  // namespace app::dispatch
