#pragma once
// The frame of the address-book commands that take an "owner": inside the account command frame
// (account_frame.h), the owner text is turned into the identity generation it was handed out for
// ("unauthorized" when it is not current), and the flow runs for that generation only. The
// client's flows take the generation guard again after each wait themselves.
#include <cstdint>
#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "account/client.h"
#include "app/dispatch/call.h"

namespace app::dispatch::book_frame {

using OwnedFlow = std::function<nlohmann::json(account::Client&, uint64_t generation)>;

// The owner check, then the flow, on the blocking pool; the reply object either way.
boost::asio::awaitable<Result> run(Call& call, const std::string& owner, const OwnedFlow& flow);

}  // namespace app::dispatch::book_frame
