// book_new_recovery, book_recovery_key, book_recovery_key_saved and book_recover: the recovery key
// of the address book. The key texts are secrets: taken out of the payload and wiped.
#include <optional>
#include <string>

#include "account/secrets.h"
#include "app/dispatch/account_frame.h"
#include "app/dispatch/book_bodies.h"
#include "app/dispatch/book_frame.h"

namespace app::dispatch {

using account::Client;
using nlohmann::json;

// Each of these commands reads the owner text and makes one client call for the generation that
// book_frame::run resolved. Making a key answers only that it is done and wipes the returned text;
// the page then fetches the pending key with book_recovery_key and hands it back through
// book_recovery_key_saved. book_recover takes a key from the page as well.
boost::asio::awaitable<Result> book_new_recovery(Call call) {
    const std::string owner = call.args().text("owner");
    const book_frame::OwnedFlow flow = [](Client& client, uint64_t generation) {
        auto made = client.make_pending_recovery_at(generation, false);
        if (!made) return account::reply::fail(made.error());
        account::wipe(made.value());  // book_recovery_key shows it
        return account::reply::done();
    };
    co_return co_await book_frame::run(call, owner, flow);
}

boost::asio::awaitable<Result> book_recovery_key(Call call) {
    const std::string owner = call.args().text("owner");
    const book_frame::OwnedFlow flow = [](Client& client, uint64_t generation) {
        auto pending = client.pending_recovery_at(generation);
        if (!pending) return account::reply::fail(pending.error());
        json shown = nullptr;
        // Without a pending key the reply is still a success, with recoveryKey null.
        if (pending.value()) {
            // The JSON value holds its own copy, so the text the client returned has to be wiped
            // separately.
            shown = *pending.value();
            account::wipe(*pending.value());
        }
        return account::reply::success({{"recoveryKey", std::move(shown)}});
    };
    co_return co_await book_frame::run(call, owner, flow);
}

boost::asio::awaitable<Result> book_recovery_key_saved(Call call) {
    const std::string owner = call.args().text("owner");
    // Taken before the frame runs, so the payload no longer holds the key during the waits. The
    // flow borrows it from this task, which stays alive until the awaited frame is finished.
    const account_frame::Secret key = account_frame::take_secret(call, "key");
    const book_frame::OwnedFlow flow = [&key](Client& client, uint64_t generation) {
        return account_frame::to_reply(client.recovery_saved_at(generation, *key));
    };
    co_return co_await book_frame::run(call, owner, flow);
}

boost::asio::awaitable<Result> book_recover(Call call) {
    const std::string owner = call.args().text("owner");
    const account_frame::Secret key = account_frame::take_secret(call, "key");
    const book_frame::OwnedFlow flow = [&key](Client& client, uint64_t generation) {
        return account_frame::to_reply(client.recover_at(generation, *key));
    };
    co_return co_await book_frame::run(call, owner, flow);
}

}  // namespace app::dispatch
