#pragma once
// The account commands of the security screen and of QR sign-in, each run in the account command
// frame (account_frame.h).
#include <boost/asio/awaitable.hpp>

#include "app/dispatch/call.h"

namespace app::dispatch {

// The authenticator of the signed-in account and the account's deletion (auth_totp_bodies.cpp).
boost::asio::awaitable<Result> auth_totp_setup(Call call);
boost::asio::awaitable<Result> auth_totp_confirm(Call call);
boost::asio::awaitable<Result> auth_totp_disable(Call call);
boost::asio::awaitable<Result> account_delete(Call call);

// QR sign-in: this device's own request, and the approval of another's (auth_qr_bodies.cpp).
boost::asio::awaitable<Result> auth_qr_capabilities(Call call);
boost::asio::awaitable<Result> auth_qr_start(Call call);
boost::asio::awaitable<Result> auth_qr_status(Call call);
boost::asio::awaitable<Result> auth_qr_cancel(Call call);
boost::asio::awaitable<Result> auth_qr_finish(Call call);
boost::asio::awaitable<Result> auth_qr_inspect(Call call);
boost::asio::awaitable<Result> auth_qr_confirm(Call call);
boost::asio::awaitable<Result> auth_qr_forget_preview(Call call);

}  // namespace app::dispatch
