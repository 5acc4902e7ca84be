#pragma once
// The receiver's remote-help commands: the start, and over its current session the state object,
// the pill's lease renewal, the end and the report on a helper.
#include <boost/asio/awaitable.hpp>

#include "app/dispatch/call.h"
#include "engine/assistance/end.h"

namespace app::dispatch {

// The end's reach from a command: the blocking pool, the runtime, the pill, the main window, the
// account's temporary identity and the cache folder.
engine::assistance::EndRoad end_road(Call& call, const boost::asio::any_io_executor& executor);

Result assistance_status(Call& call);
// Only from the visible window "pill".
Result assistance_indicator(Call& call);
// Only from the window "main".
boost::asio::awaitable<Result> assistance_start(Call call);
boost::asio::awaitable<Result> assistance_end(Call call);
boost::asio::awaitable<Result> assistance_report(Call call);

}  // namespace app::dispatch
