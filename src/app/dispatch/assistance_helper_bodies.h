#pragma once
// The helper's remote-help commands: connect with a code under an attempt, and cancel it.
#include <boost/asio/awaitable.hpp>

#include "app/dispatch/call.h"

namespace app::dispatch {

// {code, relay, onState, attemptId}: the view id, or the bare failure code.
boost::asio::awaitable<Result> engine_assistance_connect(Call call);
// {attemptId}: null, or the failure text.
boost::asio::awaitable<Result> engine_assistance_cancel(Call call);

}  // namespace app::dispatch
