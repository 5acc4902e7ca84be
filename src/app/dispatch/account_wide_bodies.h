#pragma once
// The account-wide commands: its devices, the live sessions on the book's computers, the security
// log, the notification feed, feedback and the computers' presence, each run in the account command frame (account_frame.h).
#include <boost/asio/awaitable.hpp>

#include "app/dispatch/call.h"

namespace app::dispatch {

boost::asio::awaitable<Result> devices_list(Call call);
boost::asio::awaitable<Result> device_approve(Call call);
boost::asio::awaitable<Result> device_deny(Call call);
boost::asio::awaitable<Result> device_remove(Call call);
boost::asio::awaitable<Result> live_list(Call call);
boost::asio::awaitable<Result> notifications_list(Call call);
boost::asio::awaitable<Result> security_log(Call call);
boost::asio::awaitable<Result> feedback_send(Call call);

// presence_body.cpp
boost::asio::awaitable<Result> presence_query(Call call);

}  // namespace app::dispatch
