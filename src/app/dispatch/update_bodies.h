#pragma once
// The in-app update commands.
#include <boost/asio/awaitable.hpp>

#include "app/dispatch/call.h"

namespace app::dispatch {

Result updater_config(Call& call);
// {channel} -> the offer found, or null.
boost::asio::awaitable<Result> updater_check(Call call);
// {onProgress} -> null once the verified archive is ready.
boost::asio::awaitable<Result> updater_download(Call call);
// Installs and restarts: answers only on failure.
boost::asio::awaitable<Result> updater_install(Call call);

}  // namespace app::dispatch
