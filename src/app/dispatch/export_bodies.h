#pragma once
// The command that saves the two-factor backup codes where the user chooses.
#include <boost/asio/awaitable.hpp>

#include "app/dispatch/call.h"

namespace app::dispatch {

// {kind, text} -> "saved" or "cancelled"; "invalid-export" (no dialog shown) or "save-failed".
boost::asio::awaitable<Result> save_security_text(Call call);

}  // namespace app::dispatch
