#pragma once
// The commands of the session pill and the request window: showing and hiding the pill, its
// unfolding, the request window's readiness, card report and size, and the click regions of both
// transparent windows.
#include <boost/asio/awaitable.hpp>

#include "app/dispatch/call.h"

namespace app::dispatch {

boost::asio::awaitable<Result> show_session_pill(Call call);
boost::asio::awaitable<Result> hide_session_pill(Call call);
Result pill_resize(Call& call);
// pill_input_region and incoming_input_region.
boost::asio::awaitable<Result> input_region(Call call);
Result incoming_window_ready(Call& call);
Result incoming_window_present(Call& call);
Result incoming_resize(Call& call);
boost::asio::awaitable<Result> incoming_request_presented(Call call);

}  // namespace app::dispatch
