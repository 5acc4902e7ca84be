#pragma once
// The engine commands' bodies as the dispatcher runs them: the synchronous host and view commands
// on the main thread, and the answer, connect, close and device-grant commands on the runtime,
// whose waits on the engine go to the blocking pool.
#include <boost/asio/awaitable.hpp>

#include "app/dispatch/call.h"

namespace app::dispatch {

// engine_control, engine_files_cancel, engine_files_save, engine_focus, engine_overlays,
// engine_session_options, engine_stats and engine_surface: the open view's commands.
Result engine_view_command(Call& call);
Result engine_ask_permission(Call& call);
Result engine_end_session(Call& call);
Result engine_host_start(Call& call);
Result engine_host_stop(Call& call);
Result engine_pair_address(Call& call);
Result engine_reveal_log(Call& call);
Result engine_reveal_saved(Call& call);

boost::asio::awaitable<Result> engine_answer(Call call);
boost::asio::awaitable<Result> engine_connect(Call call);
boost::asio::awaitable<Result> engine_close(Call call);
boost::asio::awaitable<Result> engine_device_grants(Call call);
boost::asio::awaitable<Result> engine_set_device_grant(Call call);

}  // namespace app::dispatch
