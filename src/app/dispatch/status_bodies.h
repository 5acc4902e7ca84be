#pragma once
// The service status and release-notes commands.
#include <boost/asio/awaitable.hpp>

#include "app/dispatch/call.h"

namespace app::dispatch {

boost::asio::awaitable<Result> service_status(Call call);
// {lang} -> the notes of the running version, or null.
boost::asio::awaitable<Result> release_notes(Call call);

}  // namespace app::dispatch
