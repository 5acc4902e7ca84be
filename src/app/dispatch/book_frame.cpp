// The owner step of the address-book commands.
#include "app/dispatch/book_frame.h"

#include "app/dispatch/account_frame.h"

namespace app::dispatch::book_frame {

// Resolves the owner text to its generation inside the account frame's flow, so an owner that is
// not current gets a failure reply before the command's own flow runs.
boost::asio::awaitable<Result> run(Call& call, const std::string& owner, const OwnedFlow& flow) {
    const account_frame::Flow owned = [&owner, &flow](account::Client& client) {
        auto generation = client.book_owner_generation(owner);
        if (!generation) return account::reply::fail(generation.error());
        return flow(client, generation.value());
    };
    co_return co_await account_frame::run(call, owned);
}

}  // namespace app::dispatch::book_frame
