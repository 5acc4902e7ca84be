#pragma once
// The host option, remembered viewer and block list commands: on the runtime, the password
// change's keychain and hashing on the blocking pool.
#include <boost/asio/awaitable.hpp>

#include "app/dispatch/call.h"

namespace app::dispatch {

boost::asio::awaitable<Result> engine_set_accept(Call call);
boost::asio::awaitable<Result> engine_set_allow_agents(Call call);
boost::asio::awaitable<Result> engine_set_address_mode(Call call);
boost::asio::awaitable<Result> engine_set_unattended(Call call);
boost::asio::awaitable<Result> engine_clear_unattended(Call call);
boost::asio::awaitable<Result> engine_returning(Call call);
boost::asio::awaitable<Result> engine_revoke_returning(Call call);
boost::asio::awaitable<Result> engine_blocked(Call call);
boost::asio::awaitable<Result> engine_unblock(Call call);
boost::asio::awaitable<Result> engine_set_blocks(Call call);
boost::asio::awaitable<Result> engine_blocks_export(Call call);

}  // namespace app::dispatch
