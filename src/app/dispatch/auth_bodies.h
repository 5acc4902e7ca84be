#pragma once
// The account commands of signing in, out and up and of the password reset, each run in the
// account command frame (account_frame.h).
#include <boost/asio/awaitable.hpp>

#include "app/dispatch/call.h"

namespace app::dispatch {

// The signed-in account and the hold on it (auth_session_bodies.cpp).
boost::asio::awaitable<Result> auth_me(Call call);
boost::asio::awaitable<Result> auth_retry_storage(Call call);
boost::asio::awaitable<Result> auth_sign_in(Call call);
boost::asio::awaitable<Result> auth_verify(Call call);
boost::asio::awaitable<Result> auth_sign_out(Call call);

// A new account and a new password (auth_signup_bodies.cpp).
boost::asio::awaitable<Result> auth_sign_up(Call call);
boost::asio::awaitable<Result> auth_verify_email(Call call);
boost::asio::awaitable<Result> auth_resend(Call call);
boost::asio::awaitable<Result> auth_confirm_totp(Call call);
boost::asio::awaitable<Result> auth_finish_sign_up(Call call);
boost::asio::awaitable<Result> auth_reset_start(Call call);
boost::asio::awaitable<Result> auth_reset_finish(Call call);

}  // namespace app::dispatch
