// The account state's synchronous commands.
#include "app/dispatch/account_bodies.h"

#include "account/state.h"

namespace app::dispatch {

// Two commands that answer without the account frame's client or blocking pool: a refused owner
// check becomes the call's error, while missing download links are answered as null.
Result book_check_owner(Call& call) {
    auto reply = account::book_check_owner(call.account(), call.args().text("owner"));
    if (!reply) return engine::Error{reply.error()};
    return std::move(reply).value();
}

Result download_links(Call&) {
    return account::download_links().value_or(nlohmann::json(nullptr));
}

}  // namespace app::dispatch
